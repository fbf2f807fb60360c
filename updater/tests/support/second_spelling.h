#pragma once
// A second spelling of a folder's path for the scope of a test, as users get them on Windows:
// a drive letter standing for the folder (subst, a mapped drive: here a link in the Wine
// prefix's dosdevices, which is what a Wine drive is), or a link on the way to it (a junction:
// here a host symbolic link, which Wine follows as Windows follows a junction). A program
// started through either reports its image under that spelling, not the folder's own.
#include <windows.h>

#include <string>

#include "faults/host_mount.h"

// The host path of the Wine prefix the tests run in; empty when it cannot be learnt.
inline std::string hostWinePrefix() {
    TempDirectory scratch;
    const std::wstring answer = joinPath(scratch.path, L"prefix.txt");
    const std::string hostAnswer = hostPathOf(answer);
    if (hostAnswer.empty() ||
        runHostShell("[ -n \"$WINEPREFIX\" ] && printf '%s' \"$WINEPREFIX\" > " + shellQuoted(hostAnswer)) != 0) {
        return std::string();
    }
    return readFileBytes(answer).value_or(std::string());
}

struct SecondSpelling {
    std::wstring path;   // the folder under its second spelling; empty when it could not be made
    std::string reason;  // why not
    std::string hostLink;

    // Drive letter (reserved for one test; a link a dead test left is replaced) for folder.
    static SecondSpelling drive(const std::wstring& folder, wchar_t letter) {
        const std::string prefix = hostWinePrefix();
        std::string link;
        if (!prefix.empty()) {
            link = prefix + "/dosdevices/" + std::string(1, static_cast<char>(letter - L'A' + 'a')) + ":";
        }
        return SecondSpelling(folder, link, std::wstring(1, letter) + L":");
    }

    // A link at linkPath (its parent folder must exist) leading to folder.
    static SecondSpelling link(const std::wstring& folder, const std::wstring& linkPath) {
        const std::string parent = hostPathOf(parentPath(linkPath));
        return SecondSpelling(folder, parent.empty() ? std::string() : parent + "/" + toUtf8(fileNameOf(linkPath)),
                              linkPath);
    }

    SecondSpelling(SecondSpelling&& other) noexcept
        : path(std::move(other.path)), reason(std::move(other.reason)), hostLink(std::move(other.hostLink)) {
        other.hostLink.clear();
    }
    SecondSpelling(const SecondSpelling&) = delete;
    SecondSpelling& operator=(const SecondSpelling&) = delete;
    ~SecondSpelling() {
        if (!hostLink.empty()) {
            runHostShell("rm -f " + shellQuoted(hostLink));
        }
    }

private:
    SecondSpelling(const std::wstring& folder, const std::string& link, const std::wstring& spelled) {
        const std::string target = hostPathOf(folder);
        if (target.empty() || link.empty()) {
            reason = "no host path for the folder or for the link (is WINEPREFIX set for host programs?)";
            return;
        }
        if (runHostShell("ln -sfn " + shellQuoted(target) + " " + shellQuoted(link)) != 0) {
            reason = "the host refused the link " + link;
            return;
        }
        hostLink = link;
        const DWORD attributes = GetFileAttributesW((spelled + L"\\").c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            reason = "Wine does not see the folder as " + toUtf8(spelled);
            return;
        }
        path = spelled;
    }
};
