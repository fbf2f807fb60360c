#include "recovery/installer_signature.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

// WinVerifyTrust keeps its state after a verification until it is asked to close it. No window
// is named (no UI is shown either way): given INVALID_HANDLE_VALUE, Wine starts its desktop
// process from the updater, and the programs the updater starts after that leave its job.
struct TrustStateCloser {
    WINTRUST_DATA& data;
    GUID action;
    ~TrustStateCloser() {
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(nullptr, &action, &data);
    }
};

// The first signer's certificate as the verification saw it; it belongs to the state.
std::wstring signerCommonName(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
        return std::wstring();
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    void* commonName = const_cast<char*>(szOID_COMMON_NAME);
    DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonName, nullptr, 0);
    if (length <= 1) {
        return std::wstring();
    }
    std::wstring name(length, L'\0');
    length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonName, name.data(), length);
    name.resize(length > 0 ? length - 1 : 0);
    return name;
}

}  // namespace

InstallerSignature readInstallerSignature(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    TrustStateCloser closer{data, WINTRUST_ACTION_GENERIC_VERIFY_V2};

    InstallerSignature signature;
    signature.trustResult = WinVerifyTrust(nullptr, &closer.action, &data);
    signature.signerName = signerCommonName(data.hWVTStateData);
    return signature;
}

bool isPinnedPublisher(const InstallerSignature& signature, const std::wstring& pinnedNames) {
    if (signature.trustResult != 0 || signature.signerName.empty()) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t end = pinnedNames.find(L';', start);
        if (pinnedNames.compare(start, end == std::wstring::npos ? std::wstring::npos : end - start,
                                signature.signerName) == 0) {
            return true;
        }
        if (end == std::wstring::npos) {
            return false;
        }
        start = end + 1;
    }
}

std::wstring trustResultText(std::int32_t trustResult) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    const auto bits = static_cast<std::uint32_t>(trustResult);
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += digits[(bits >> shift) & 15];
    }
    return text;
}
