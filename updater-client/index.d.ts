// Type declarations of tarnix-updater-client, the application's side of an update on Windows.
//
// requestUpdate hands a downloaded package over to the updater (pending-update.json, then
// Updater.exe --apply on its own) so that the application can quit; readInstallation, at the
// next start, reads what the updater wrote: updater.cfg, the pending update and the outcome of
// its last run. Paths are the host's own; the files hold their Windows form.

/**
 * A status word of pending-update.json. The updater writes "ready" (retryable, not yet applied),
 * "extracting", "activating", "installed" (in place and complete), "failed" (the package is
 * missing) and "recovering" (online recovery hands its installer over); another writer may leave
 * any word, which the updater takes as not yet applied.
 */
export type UpdateStatus = 'ready' | 'extracting' | 'activating' | 'installed' | 'failed' | 'recovering' | (string & {});

/**
 * Three or four dot-separated decimal parts, each at most 65535 ("1.4.0", "2.0.0.17").
 * @pattern ^[0-9]+(\.[0-9]+){2,3}$
 */
export type VersionText = string;

/** An update to hand over. Only the first three fields are needed. */
export interface UpdateRequest {
  /** Full path of the install directory; it must hold Updater.exe. */
  installDirectory: string;
  /** Full path of the downloaded package; it must exist. */
  installerPath: string;
  targetVersion: VersionText;
  /** Default: updater.cfg's currentVersion, as the updater reads it. */
  sourceVersion?: VersionText;
  /** The executable to start after the update. Default: <installDirectory>\app\<updater.cfg's appExecutableName>. */
  appPath?: string;
  /** The executable that asks, as it runs. Default: process.execPath on Windows, else appPath. */
  sourceAppPath?: string;
  /** The asking process, which the updater waits for. Default: process.pid. */
  appPid?: number;
  /** Default true. */
  relaunchAfterUpdate?: boolean;
  /**
   * Program and arguments placed before Updater.exe and --apply, for example ['wine'] off
   * Windows. Default: none, Updater.exe is started itself.
   */
  launchCommand?: readonly string[];
  /** WHATWG label of the system ANSI code page, for an updater.cfg written in it (for example 'gbk'). */
  ansiEncoding?: string;
}

/** pending-update.json as the updater reads it. */
export interface PendingUpdate {
  status: UpdateStatus;
  sourceVersion: string;
  targetVersion: string;
  installerPath: string;
  sourceAppPath: string;
  appPath: string;
  installDirectory: string;
  appPid: number;
  installerPid: number;
  relaunchAfterUpdate: boolean;
  /** Milliseconds since 1970 UTC of the last change. */
  updatedAt: number;
}

export interface UpdateRequested {
  /** Host path of the pending-update.json written. */
  statePath: string;
  /** What it holds. */
  state: PendingUpdate;
  /** Process id of the started program (the launch command's first program when there is one). */
  updaterPid: number | undefined;
  /**
   * Its exit code once it ends, null when killed by a signal. It does not keep this process
   * alive: the application normally quits before.
   */
  exit: Promise<number | null>;
}

/** Why a request was refused; nothing was written. */
export interface UpdateRequestError extends Error {
  readonly name: 'UpdateRequestError';
  readonly code: 'INVALID_UPDATE_REQUEST';
  /** The field at fault, or "request" when the request is not an object. */
  readonly field: keyof UpdateRequest | 'request' | (string & {});
}
export const UpdateRequestError: {
  new (field: string, reason: string): UpdateRequestError;
  readonly prototype: UpdateRequestError;
};

/**
 * Writes pending-update.json in the install directory as the updater writes it (UTF-8, LF,
 * fields in its order, a temporary file renamed over the old one) and starts Updater.exe --apply
 * detached in the install directory, its standard streams on the null device. Rejects with an
 * UpdateRequestError, writing nothing, when a field is wrong or an update a run of the updater
 * began is pending there (status "extracting", "activating", "installed" or "recovering": the
 * updater's next run finishes it, field installDirectory); with the system's error when the
 * file cannot be written or the program cannot start (the state then stays, and the launcher
 * applies it at the next start).
 */
export function requestUpdate(request: UpdateRequest): Promise<UpdateRequested>;

/** updater.cfg as the updater reads it. */
export interface UpdaterConfig {
  /** Empty when none is recorded. */
  currentVersion: string;
  /** "Tarnix AI.exe" when absent or not a plain file name. */
  appExecutableName: string;
  /** Absent: the feed the updater was built with. */
  updateFeedUrl?: string;
}

/** How a file was found. */
export interface FileReport {
  path: string;
  present: boolean;
  /** How the updater decodes it: UTF-16LE after FF FE, UTF-8 (with or without its mark), else the ANSI code page. */
  encoding?: 'utf-8' | 'utf-8-bom' | 'utf-16le' | 'ansi';
  /** Why the updater takes nothing (or not all) from it: "empty", "a folder", 'no string "status"', ... */
  problem?: string;
}

/** One FAILURE line of the log. */
export interface FailureRecord {
  /** Milliseconds since 1970 UTC. */
  at: number;
  code: string;
  /** The Chinese summary the failure box shows. */
  summary: string;
  detail?: string;
}

/** The updater's last run in updater mode, from its start line on. */
export interface UpdaterRun {
  pid: number;
  startedAt: number;
  /** Every failure it recorded, in order. */
  failures: FailureRecord[];
}

/** The log holds no run of the updater and nothing is pending. */
export interface NoUpdate {
  outcome: 'none';
}
/** An update is pending: not yet applied, under way, or kept for the next start. */
export interface UpdatePending {
  outcome: 'pending';
  status: UpdateStatus;
  targetVersion: string;
  /** The updater's last run, which may have been before this update was asked for. */
  run?: UpdaterRun;
}
/** The last run left nothing pending and put a version in place (failures it got past are in run). */
export interface UpdateDone {
  outcome: 'done';
  /** The version updater.cfg names now. */
  version: string;
  run: UpdaterRun;
}
/** The last run gave an update up. */
export interface UpdateFailed {
  outcome: 'failed';
  /** The failure that stopped it (absent when the run finished a rollback an earlier run began). */
  code?: string;
  summary?: string;
  detail?: string;
  /** The version the rollback restored. */
  rolledBackTo?: string;
  /** The version updater.cfg names now. */
  version: string;
  run: UpdaterRun;
}
/** The pending update cannot be read as the updater reads it (see files.pendingUpdate.problem). */
export interface UpdateUnknown {
  outcome: 'unknown';
  reason: string;
  run?: UpdaterRun;
}
export type LastUpdate = NoUpdate | UpdatePending | UpdateDone | UpdateFailed | UpdateUnknown;

export interface Installation {
  installDirectory: string;
  /** null when updater.cfg is in the ANSI code page and no ansiEncoding was given. */
  config: UpdaterConfig | null;
  /** null when none is pending (or it cannot be read: lastUpdate says which). */
  pendingUpdate: PendingUpdate | null;
  /** Where the updater found it; an empty or missing pending-update.json sends it to updater.cfg. */
  pendingUpdateSource?: 'pending-update.json' | 'updater.cfg';
  lastUpdate: LastUpdate;
  files: { config: FileReport; pendingUpdate: FileReport; log: FileReport };
}

export interface ReadOptions {
  /** WHATWG label of the system ANSI code page (for example 'gbk'), for files written in it. */
  ansiEncoding?: string;
}

/** Reads the installation as the updater reads it. Missing or damaged files are reported, not thrown. */
export function readInstallation(installDirectory: string, options?: ReadOptions): Promise<Installation>;

/** The exact text the updater writes for a state. */
export function formatUpdateState(state: PendingUpdate): string;
/** The updater's reading of a state text: the state, or why there is none. */
export function parseUpdateState(text: string): { state: PendingUpdate } | { reason: string };
/** The updater's reading of an updater.cfg text. */
export function parseConfig(text: string): UpdaterConfig;
