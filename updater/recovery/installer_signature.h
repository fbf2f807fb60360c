#pragma once
// Who signed the release installer: its Authenticode signature as Windows judges it, and the
// signer that judgement found, held against the publisher names the build pins.
#include <cstdint>
#include <string>

struct InstallerSignature {
    std::int32_t trustResult = 0;  // WinVerifyTrust's answer: 0 for a valid signature
    std::wstring signerName;       // common name of the signing certificate's subject; empty when none was found
};

// WinVerifyTrust with the generic verify action (no UI, no revocation check), and the common
// name of the signer it verified.
InstallerSignature readInstallerSignature(const std::wstring& path);

// True only for a valid signature by one of pinnedNames (common names separated by ";", compared
// exactly).
bool isPinnedPublisher(const InstallerSignature& signature, const std::wstring& pinnedNames);

// "0x" and the result as eight upper-case hexadecimal digits.
std::wstring trustResultText(std::int32_t trustResult);
