#pragma once
// Every failure the updater reports: its code, the summary the dialog and the log show, and the
// stage of the road it belongs to. Support reads codes and summaries from screenshots and logs,
// so they stay byte for byte; a code carries more than one summary where the causes differ.
// Call sites name an entry here and add only the detail.

// Where on the road a failure happens.
enum class RoadStage {
    launch,    // the launcher hands over to the updater, or a program is started
    apply,     // the update is staged, checked and put in place
    rollback,  // the old content of replaced files is kept for a failed update
    recovery,  // the installation is repaired from the release feed
};

struct FailureCode {
    const wchar_t* code;
    const wchar_t* summary;
    RoadStage stage;
};

namespace failures {

// --- launch
inline constexpr FailureCode updaterRecreate{L"E_UPDATER_RECREATE",
                                             L"Updater.exe 缺失，并且无法从 Launcher.exe 恢复", RoadStage::launch};
inline constexpr FailureCode updaterStart{L"E_UPDATER_START",
    L"Windows 无法启动 Updater.exe，可能被安全软件拦截或文件权限不足", RoadStage::launch};
inline constexpr FailureCode appMissing{L"E_APP_MISSING", L"找不到可启动的应用程序", RoadStage::launch};
inline constexpr FailureCode appStart{L"E_APP_START", L"Windows 无法启动应用程序", RoadStage::launch};

// --- apply
inline constexpr FailureCode appStillRunning{L"E_APP_STILL_RUNNING", L"等待旧版本退出超时", RoadStage::apply};
inline constexpr FailureCode installDirPermission{L"E_INSTALL_DIR_PERMISSION",
                                                  L"当前用户没有安装目录的写入/删除权限", RoadStage::apply};
inline constexpr FailureCode stateWrite{L"E_STATE_WRITE",
                                        L"无法保存更新状态，安装目录可能没有写入权限", RoadStage::apply};
inline constexpr FailureCode installerMissing{L"E_INSTALLER_MISSING",
                                              L"已下载的安装包不存在，可能被清理工具或安全软件删除", RoadStage::apply};
inline constexpr FailureCode stagingCreate{L"E_STAGING_CREATE",
                                           L"无法创建更新临时目录，通常是目录权限或磁盘问题", RoadStage::apply};
inline constexpr FailureCode stagingClean{L"E_STAGING_CLEAN",
                                          L"无法清理上次更新留下的临时目录，可能有文件被占用", RoadStage::apply};
inline constexpr FailureCode extractorMissing{L"E_EXTRACTOR_START", L"找不到更新解压组件 7za.exe", RoadStage::apply};
inline constexpr FailureCode extractorStart{L"E_EXTRACTOR_START", L"Windows 无法启动更新解压组件", RoadStage::apply};
inline constexpr FailureCode extractFailed{L"E_EXTRACT_FAILED",
    L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截", RoadStage::apply};
inline constexpr FailureCode extractIncomplete{L"E_EXTRACT_FAILED",
                                               L"安装包已解压，但关键文件缺失或版本不匹配", RoadStage::apply};
inline constexpr FailureCode runtimeDllMismatch{L"E_RUNTIME_DLL_MISMATCH",
    L"现有 d3dcompiler_47.dll 与锁定的 Electron 运行时不一致", RoadStage::apply};
inline constexpr FailureCode runtimeDllMissing{L"E_RUNTIME_DLL_MISSING",
                                               L"固定应用目录中缺少 d3dcompiler_47.dll", RoadStage::apply};
inline constexpr FailureCode layoutMigrationRefused{L"E_RUNTIME_LAYOUT_MIGRATION",
                                                    L"无法将旧版本目录迁移到固定应用目录", RoadStage::apply};
inline constexpr FailureCode layoutMigrationMove{L"E_RUNTIME_LAYOUT_MIGRATION",
                                                 L"旧版本目录无法切换为固定应用目录", RoadStage::apply};
inline constexpr FailureCode runtimeDllPrecheck{L"E_RUNTIME_DLL_MISMATCH",
    L"更新前的 d3dcompiler_47.dll 校验失败，已停止覆盖应用文件", RoadStage::apply};
inline constexpr FailureCode runtimeDllExclusion{L"E_RUNTIME_DLL_EXCLUSION",
                                                 L"解压组件未按预期排除 d3dcompiler_47.dll", RoadStage::apply};
inline constexpr FailureCode stagingEnumerate{L"E_STAGING_ENUMERATE", L"无法读取已解压的更新文件", RoadStage::apply};
inline constexpr FailureCode stagingPath{L"E_STAGING_PATH", L"更新包包含无法处理的文件路径", RoadStage::apply};
inline constexpr FailureCode payloadBackup{L"E_PAYLOAD_BACKUP", L"无法备份即将替换的应用文件", RoadStage::apply};
inline constexpr FailureCode payloadCopy{L"E_PAYLOAD_COPY",
                                         L"无法写入新的应用文件，可能没有权限或被安全软件占用", RoadStage::apply};
inline constexpr FailureCode payloadActivate{L"E_PAYLOAD_ACTIVATE", L"无法原子替换应用文件", RoadStage::apply};
inline constexpr FailureCode runtimeDllPostcheck{L"E_RUNTIME_DLL_POSTCHECK",
                                                 L"更新后 d3dcompiler_47.dll 的内容发生变化", RoadStage::apply};
inline constexpr FailureCode targetIncompleteAfterWrite{L"E_TARGET_INCOMPLETE",
    L"更新文件已写入，但固定应用目录未通过完整性校验", RoadStage::apply};
inline constexpr FailureCode targetIncomplete{L"E_TARGET_INCOMPLETE",
                                              L"新版本文件不完整或版本信息不匹配", RoadStage::apply};
inline constexpr FailureCode bootstrapMissing{L"E_BOOTSTRAP_MISSING", L"安装包缺少更新启动组件", RoadStage::apply};
inline constexpr FailureCode bootstrapCopy{L"E_BOOTSTRAP_COPY",
                                           L"没有权限写入更新启动文件，或文件正被安全软件占用", RoadStage::apply};
inline constexpr FailureCode bootstrapActivate{L"E_BOOTSTRAP_ACTIVATE",
    L"更新启动文件无法替换，可能没有目录权限或文件仍被占用", RoadStage::apply};
inline constexpr FailureCode updaterStage{L"E_UPDATER_STAGE",
                                          L"无法写入 Updater.next.exe，可能没有目录权限或文件被占用", RoadStage::apply};
inline constexpr FailureCode extractorStage{L"E_EXTRACTOR_STAGE",
    L"无法更新解压组件，可能没有目录权限或文件被安全软件占用", RoadStage::apply};
inline constexpr FailureCode configWrite{L"E_CONFIG_WRITE",
                                         L"无法写入版本配置，安装目录可能没有写入权限", RoadStage::apply};
// The same codes where the detail proves a full disk: their usual summaries blame permissions or
// security software, which would send the user the wrong way.
inline constexpr FailureCode stateWriteDiskFull{L"E_STATE_WRITE", L"磁盘空间不足，无法保存更新状态",
                                                RoadStage::apply};
inline constexpr FailureCode payloadCopyDiskFull{L"E_PAYLOAD_COPY", L"磁盘空间不足，无法写入新的应用文件",
                                                 RoadStage::apply};
inline constexpr FailureCode bootstrapCopyDiskFull{L"E_BOOTSTRAP_COPY", L"磁盘空间不足，无法写入更新启动文件",
                                                   RoadStage::apply};
inline constexpr FailureCode updaterStageDiskFull{L"E_UPDATER_STAGE", L"磁盘空间不足，无法写入 Updater.next.exe",
                                                  RoadStage::apply};
inline constexpr FailureCode extractorStageDiskFull{L"E_EXTRACTOR_STAGE", L"磁盘空间不足，无法更新解压组件",
                                                    RoadStage::apply};
inline constexpr FailureCode configWriteDiskFull{L"E_CONFIG_WRITE", L"磁盘空间不足，无法写入版本配置",
                                                 RoadStage::apply};
// Room for what the road writes once "app" has begun to change could not be taken beforehand.
inline constexpr FailureCode diskSpace{L"E_DISK_SPACE", L"无法预留更新所需的磁盘空间，应用文件未改动",
                                       RoadStage::apply};

// --- rollback
inline constexpr FailureCode rollbackClean{L"E_ROLLBACK_CLEAN", L"无法清理上一次更新的回滚目录", RoadStage::rollback};
inline constexpr FailureCode rollbackPrepare{L"E_ROLLBACK_PREPARE", L"无法创建更新回滚目录", RoadStage::rollback};
inline constexpr FailureCode rollbackRestore{L"E_ROLLBACK_RESTORE", L"无法完成更新回滚，已保留回滚文件",
                                             RoadStage::rollback};

// --- recovery
inline constexpr FailureCode updateAndRecoveryFailed{L"E_UPDATE_AND_RECOVERY_FAILED",
                                                     L"更新安装失败，并且在线恢复也未能完成", RoadStage::recovery};
inline constexpr FailureCode recoveryStateWrite{L"E_RECOVERY_STATE_WRITE",
                                                L"无法保存在线修复状态，安装目录可能没有写入权限", RoadStage::recovery};
inline constexpr FailureCode recoveryManifest{L"E_RECOVERY_MANIFEST",
    L"服务器上的 latest.yml 格式无效或缺少 version/path/sha512", RoadStage::recovery};
inline constexpr FailureCode recoveryDirectory{L"E_RECOVERY_DIR", L"无法创建本地恢复下载目录", RoadStage::recovery};
inline constexpr FailureCode recoveryUrl{L"E_RECOVERY_URL", L"更新地址格式无效", RoadStage::recovery};
inline constexpr FailureCode recoveryHttpSession{L"E_RECOVERY_HTTP_SESSION",
                                                 L"Windows 无法初始化网络更新组件", RoadStage::recovery};
inline constexpr FailureCode recoveryConnect{L"E_RECOVERY_CONNECT",
    L"无法连接更新服务器，可能是网络、代理、DNS 或证书环境异常", RoadStage::recovery};
inline constexpr FailureCode recoveryRequestCreate{L"E_RECOVERY_REQUEST_CREATE",
                                                   L"Windows 无法创建更新下载请求", RoadStage::recovery};
inline constexpr FailureCode recoveryRequest{L"E_RECOVERY_REQUEST",
    L"更新服务器请求失败，可能是网络中断、代理限制或 HTTPS 证书异常", RoadStage::recovery};
inline constexpr FailureCode recoveryStatus{L"E_RECOVERY_STATUS", L"无法读取更新服务器响应状态", RoadStage::recovery};
inline constexpr FailureCode recoveryHttpStatus{L"E_RECOVERY_HTTP_STATUS",
                                                L"更新服务器没有返回可下载文件", RoadStage::recovery};
inline constexpr FailureCode recoveryFileCreate{L"E_RECOVERY_FILE_CREATE",
    L"无法在本地创建恢复安装包，可能是目录权限或磁盘问题", RoadStage::recovery};
inline constexpr FailureCode recoveryReadAvailable{L"E_RECOVERY_READ",
                                                   L"下载更新文件时网络连接中断", RoadStage::recovery};
inline constexpr FailureCode recoveryReadData{L"E_RECOVERY_READ", L"读取更新文件时网络连接中断", RoadStage::recovery};
inline constexpr FailureCode recoveryDownloadTimeout{L"E_RECOVERY_DOWNLOAD_TIMEOUT",
    L"下载更新文件耗时过长，已停止下载，可能是网络过慢或连接停滞", RoadStage::recovery};
inline constexpr FailureCode recoveryManifestSize{L"E_RECOVERY_MANIFEST_SIZE",
                                                  L"更新清单大小异常", RoadStage::recovery};
inline constexpr FailureCode recoveryFileCommit{L"E_RECOVERY_FILE_COMMIT",
                                                L"恢复安装包下载完成，但无法保存到本地", RoadStage::recovery};
inline constexpr FailureCode recoveryChecksum{L"E_RECOVERY_CHECKSUM",
    L"下载的安装包校验失败，文件可能不完整或 latest.yml 与安装包不匹配", RoadStage::recovery};
inline constexpr FailureCode recoverySignature{L"E_RECOVERY_SIGNATURE",
    L"下载的安装包签名校验失败，发布者不可信或文件已被篡改", RoadStage::recovery};
inline constexpr FailureCode recoveryInstallerStart{L"E_RECOVERY_INSTALLER_START",
    L"Windows 无法启动恢复安装包，可能被安全软件拦截或权限不足", RoadStage::recovery};
inline constexpr FailureCode recoveryInstallerExit{L"E_RECOVERY_INSTALLER_EXIT",
                                                   L"恢复安装程序执行失败", RoadStage::recovery};
inline constexpr FailureCode recoveryInstallerTimeout{L"E_RECOVERY_INSTALLER_TIMEOUT",
                                                      L"恢复安装程序长时间没有结束，已被停止", RoadStage::recovery};
inline constexpr FailureCode recoveryNoVersion{L"E_RECOVERY_NO_VERSION",
                                               L"恢复安装程序已结束，但仍未找到完整可启动版本", RoadStage::recovery};
inline constexpr FailureCode recoveryConfigWrite{L"E_RECOVERY_CONFIG_WRITE",
                                                 L"已恢复应用文件，但无法写入当前版本配置", RoadStage::recovery};

// The whole table, in the order above.
inline constexpr const FailureCode* allFailureCodes[] = {
    &updaterRecreate,
    &updaterStart,
    &appMissing,
    &appStart,
    &appStillRunning,
    &installDirPermission,
    &stateWrite,
    &installerMissing,
    &stagingCreate,
    &stagingClean,
    &extractorMissing,
    &extractorStart,
    &extractFailed,
    &extractIncomplete,
    &runtimeDllMismatch,
    &runtimeDllMissing,
    &layoutMigrationRefused,
    &layoutMigrationMove,
    &runtimeDllPrecheck,
    &runtimeDllExclusion,
    &stagingEnumerate,
    &stagingPath,
    &payloadBackup,
    &payloadCopy,
    &payloadActivate,
    &runtimeDllPostcheck,
    &targetIncompleteAfterWrite,
    &targetIncomplete,
    &bootstrapMissing,
    &bootstrapCopy,
    &bootstrapActivate,
    &updaterStage,
    &extractorStage,
    &configWrite,
    &stateWriteDiskFull,
    &payloadCopyDiskFull,
    &bootstrapCopyDiskFull,
    &updaterStageDiskFull,
    &extractorStageDiskFull,
    &configWriteDiskFull,
    &diskSpace,
    &rollbackClean,
    &rollbackPrepare,
    &rollbackRestore,
    &updateAndRecoveryFailed,
    &recoveryStateWrite,
    &recoveryManifest,
    &recoveryDirectory,
    &recoveryUrl,
    &recoveryHttpSession,
    &recoveryConnect,
    &recoveryRequestCreate,
    &recoveryRequest,
    &recoveryStatus,
    &recoveryHttpStatus,
    &recoveryFileCreate,
    &recoveryReadAvailable,
    &recoveryReadData,
    &recoveryDownloadTimeout,
    &recoveryManifestSize,
    &recoveryFileCommit,
    &recoveryChecksum,
    &recoverySignature,
    &recoveryInstallerStart,
    &recoveryInstallerExit,
    &recoveryInstallerTimeout,
    &recoveryNoVersion,
    &recoveryConfigWrite,
};

}  // namespace failures
