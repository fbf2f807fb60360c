#pragma once
// Scenes for payload replacement tests: an installed version 1.0.0 in "app" with the runtime
// DLL, a staged version 2.0.0, and a fault probe that records and can refuse steps.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/payload_replacement.h"
#include "engine/rollback_snapshot.h"
#include "engine_test_support.h"

// Members are initialized in declaration order, so install must stay first: the others call it.
// The scene only names the staging and snapshot paths; tests create what they need there.
struct UpdateScene {
    TestInstall install;
    UpdateState state = install.state();
    std::wstring staging = install.path(L".tarnix-update-staging-2.0.0");
    std::wstring snapshot = install.path(L".tarnix-update-rollback");
};

inline PayloadContents oldPayload(std::map<std::wstring, std::string> extra = {}) {
    PayloadContents contents;
    contents.version = {1, 0, 0, 0};
    // One byte less than in newPayload, so icudtl.dat differs between the two versions and a tree
    // comparison can tell them apart.
    contents.icuDataBytes = 1048577;
    contents.appAsar = "old asar";
    contents.withRuntimeDll = true;
    contents.extraFiles = std::move(extra);
    return contents;
}

inline PayloadContents newPayload(std::map<std::wstring, std::string> extra = {}) {
    PayloadContents contents;
    contents.version = {2, 0, 0, 0};
    contents.icuDataBytes = 1048578;
    contents.appAsar = "new asar";
    contents.extraFiles = std::move(extra);
    return contents;
}

// Every regular file below directory except leftovers of the file protocol.
inline std::map<std::wstring, std::string> treeWithoutSiblings(const std::wstring& directory) {
    std::map<std::wstring, std::string> tree = readTree(directory);
    std::erase_if(tree, [](const auto& entry) {
        const std::wstring suffix = L".tarnix-next";
        // The length test comes first because the subtraction is unsigned and would wrap for names
        // shorter than the 12-character suffix. For "locales\en.pak.tarnix-next", 26 characters,
        // the comparison starts at 14.
        return entry.first.size() >= suffix.size() &&
               entry.first.compare(entry.first.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
    return tree;
}

struct FileIdentity {
    std::uint64_t index = 0;
    DWORD links = 0;
};

inline std::optional<FileIdentity> fileIdentity(const std::wstring& path) {
    // Access 0 is enough to query file information, and full sharing avoids getting in the way of
    // other handles. A directory cannot be opened with these flags and gives nullopt.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok) {
        return std::nullopt;
    }
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. High
    // 1 and low 5 give 4294967301. The index identifies a file only within its volume.
    return FileIdentity{(static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        info.nNumberOfLinks};
}

// Records every step of the file protocol and refuses the chosen one with an OS error.
struct FaultPlan {
    std::vector<std::pair<std::wstring, ReplacementStep>> steps;
    std::optional<std::wstring> failDestination;  // nullopt: the failIndex-th file asking this step
    size_t failIndex = static_cast<size_t>(-1);  // never, unless set
    ReplacementStep failStep = ReplacementStep::activate;
    DWORD failError = ERROR_ACCESS_DENIED;
    // Counts calls for failStep only, starting at 0, so failIndex 2 refuses the third file that
    // asks for that step.
    size_t seen = 0;
    std::function<void(const std::wstring&, ReplacementStep)> onStep;
};

inline FaultPlan*& activeFaultPlan() {
    // One pointer shared by all users of the header. It does not own the plan, and it is returned
    // by reference so that FaultScope can assign it.
    static FaultPlan* plan = nullptr;
    return plan;
}

inline DWORD faultProbe(const std::wstring& destination, ReplacementStep step) {
    FaultPlan* plan = activeFaultPlan();
    if (plan == nullptr) {
        return 0;
    }
    // Recorded before the decision, so refused steps are in the list too.
    plan->steps.emplace_back(destination, step);
    if (plan->onStep) {
        plan->onStep(destination, step);
    }
    if (step != plan->failStep) {
        return 0;
    }
    bool fail = plan->failDestination ? *plan->failDestination == destination : plan->seen == plan->failIndex;
    ++plan->seen;
    return fail ? plan->failError : 0;
}

// The plan must outlive the scope, so declare it first. Scopes do not nest: the destructor resets
// to null, not to an earlier plan. Copying is disabled because a copy's destructor would remove
// the probe early.
struct FaultScope {
    explicit FaultScope(FaultPlan& plan) {
        activeFaultPlan() = &plan;
        setReplacementFaultProbe(faultProbe);
    }
    ~FaultScope() {
        setReplacementFaultProbe(nullptr);
        activeFaultPlan() = nullptr;
    }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

// Lists files that asked to be activated, in order, including one whose activation was then
// refused.
inline std::vector<std::wstring> activatedFiles(const FaultPlan& plan) {
    std::vector<std::wstring> files;
    for (const auto& [destination, step] : plan.steps) {
        if (step == ReplacementStep::activate) {
            files.push_back(destination);
        }
    }
    return files;
}

// After a whole rollback: no journal is left, and whatever the snapshot still holds (the marker
// aside) is what its file in "app" holds again, so removing the snapshot loses nothing.
inline void expectNothingLeftToPutBack(const UpdateScene& scene) {
    EXPECT_FALSE(fileExists(joinPath(scene.snapshot, L"rollback-in-progress.json")));
    const std::map<std::wstring, std::string> app = readTree(scene.install.app());
    for (const auto& [relative, content] : readTree(scene.snapshot)) {
        if (relative == L"target-version.txt") {
            continue;
        }
        auto found = app.find(relative);
        EXPECT_TRUE(found != app.end() && found->second == content) << toUtf8(relative) << " is not back";
    }
}
