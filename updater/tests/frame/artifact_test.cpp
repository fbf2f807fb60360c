// The built program as shipped: PE32+ GUI, only system DLL imports, embedded manifest.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "frame/handle.h"
#include "support/support.h"

namespace {

// A PE file held as raw bytes, with headers pointing into that same buffer. Moving the struct
// hands the string's heap buffer over, so the pointer stays good; a copy would still point into
// the original's bytes and must not outlive it.
struct PeImage {
    std::string bytes;
    const IMAGE_NT_HEADERS64* headers = nullptr;

    // File offset of a relative virtual address, or npos.
    size_t offsetOf(DWORD rva) const {
        // The file on disk is not laid out as it is in memory, so an address is translated through
        // the section holding it: with a section at address 0x1000 and raw data at 0x400, address
        // 0x1234 becomes 0x234 + 0x400 = 0x634.
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
            DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
                return rva - section->VirtualAddress + section->PointerToRawData;
            }
        }
        return std::string::npos;
    }
};

// Gives nullopt for a file that cannot be read, is too short or lacks either signature, so a
// caller that has an image can use its headers at once.
std::optional<PeImage> loadImage(const std::wstring& path) {
    PeImage image;
    std::optional<std::string> bytes = readFileBytes(path);
    if (!bytes || bytes->size() < sizeof(IMAGE_DOS_HEADER)) {
        return std::nullopt;
    }
    // The bytes move into the image before any pointer is taken, because headers must refer to the
    // buffer the image owns.
    image.bytes = std::move(*bytes);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE ||
        static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > image.bytes.size()) {
        return std::nullopt;
    }
    image.headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes.data() + dos->e_lfanew);
    if (image.headers->Signature != IMAGE_NT_SIGNATURE) {
        return std::nullopt;
    }
    return image;
}

// Walks the import descriptors in file order and returns the DLL names in lower case, since
// Windows compares module names without regard to case. Without an import directory the address is
// 0, which lies in no section, and the list is empty.
std::vector<std::string> importedDlls(const PeImage& image) {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory = image.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t offset = image.offsetOf(directory.VirtualAddress);
    for (; offset != std::string::npos && offset + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.bytes.size();
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.bytes.data() + offset);
        // The table carries no count; a zeroed descriptor ends it.
        if (descriptor->Name == 0) {
            break;
        }
        size_t nameOffset = image.offsetOf(descriptor->Name);
        if (nameOffset == std::string::npos) {
            break;
        }
        std::string name = image.bytes.c_str() + nameOffset;
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(tolower(c)); });
        names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(Artifact, updaterIsA64BitGuiProgramImportingOnlySystemDlls) {
    std::optional<PeImage> image = loadImage(testUpdaterExePath);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->headers->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(image->headers->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(image->headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    const std::vector<std::string> systemDlls = {
        "kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll",
        "winhttp.dll",  "bcrypt.dll", "crypt32.dll",  "version.dll", "shlwapi.dll", "ntdll.dll",
        "wintrust.dll",
    };
    std::vector<std::string> imports = importedDlls(*image);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(imports.empty());
    for (const std::string& dll : imports) {
        // API set names carry a contract name and version after this prefix, so they are matched
        // by prefix and not listed one by one.
        bool system = std::find(systemDlls.begin(), systemDlls.end(), dll) != systemDlls.end() ||
                      dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system) << dll;
    }
}

TEST(Artifact, updaterCarriesItsManifest) {
    // Mapped as data, the program does not run and its imports are not resolved; only its
    // resources can be read.
    UniqueModule module(LoadLibraryExW(testUpdaterExePath, nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_NE(module.value, nullptr);
    // Type 24 is RT_MANIFEST, the resource type under which Windows looks for an embedded
    // manifest.
    HRSRC resource = FindResourceW(module.value, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    HGLOBAL loaded = LoadResource(module.value, resource);
    ASSERT_NE(loaded, nullptr);
    // Resource data has no terminating null, so the length comes from SizeofResource.
    std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module.value, resource));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
}

// Both names must hold identical bytes, so a build that refreshes just one of them fails here. The
// extractor is checked for its machine type alone.
TEST(Artifact, launcherIsTheSameProgramBesideTheExtractor) {
    std::wstring distDirectory = std::wstring(testUpdaterExePath).substr(0, std::wstring(testUpdaterExePath).rfind(L'\\'));
    std::optional<std::string> updater = readFileBytes(testUpdaterExePath);
    std::optional<std::string> launcher = readFileBytes(distDirectory + L"\\Launcher.exe");
    ASSERT_TRUE(updater && launcher);
    EXPECT_EQ(*updater, *launcher);
    std::optional<PeImage> extractor = loadImage(test7zaExePath);
    ASSERT_TRUE(extractor.has_value());
    EXPECT_EQ(extractor->headers->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
}
