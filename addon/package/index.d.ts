// Type declarations of tarnix_accessibility, the macOS accessibility automation module.
//
// Every asynchronous function runs on a worker thread under a time budget and resolves with
// JSON text; parse it and read it as the interface its documentation names. Absent values are
// omitted keys, never null. Domain failures (a window that is gone, a control that was not
// found) are resolved results; only a timeout, a cancellation or a fault of the module itself
// rejects, with a NativeOperationError.
//
// Timeouts are milliseconds, clamped to 1..10000: 0 or less means 1 ms, more than 10000 means
// 10000, a non-number keeps the function's default. Geometry is in accessibility screen points
// with the origin at the top left of the primary screen and y growing downwards.

// ---- Shared value types -------------------------------------------------------------------

/**
 * A whole number.
 * @asType integer
 */
export type Integer = number;

/**
 * An accessibility error code (AXError), for example -25211 when the host application lacks
 * accessibility permission, -25204 when the application did not answer in time.
 * @asType integer
 */
export type AXError = number;

/**
 * A meeting code: 9 to 12 ASCII digits.
 * @pattern ^[0-9]{9,12}$
 */
export type MeetingCode = string;

/**
 * A window reference id handed out by listWindows: "mac_" and an upper-case UUID.
 * @pattern ^mac_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$
 */
export type WindowId = string;

/** A position in accessibility screen points. */
export interface Point {
  x: number;
  y: number;
}

/** A size in points. */
export interface Size {
  width: number;
  height: number;
}

/** A frame in accessibility screen points (origin top left, y down). */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// ---- Rejections ---------------------------------------------------------------------------

/**
 * Why a promise was rejected:
 * - "RPA_TIMEOUT": the deadline (counted from the call) passed before or during the work;
 *   a result that came in late is discarded.
 * - "RPA_CANCELLED": cancelPendingOperations was called after this call was made.
 * - "RPA_SERIALIZATION_FAILED": the result could not be written as JSON.
 * - "NATIVE_EXECUTION_FAILED": the work raised an error (listWindows with malformed options),
 *   or the runtime did not run it.
 */
export type NativeOperationErrorCode =
  | 'RPA_TIMEOUT'
  | 'RPA_CANCELLED'
  | 'RPA_SERIALIZATION_FAILED'
  | 'NATIVE_EXECUTION_FAILED';

/** The code and message that a rejection carries. */
export interface NativeOperationRejection {
  code: NativeOperationErrorCode;
  /** Chinese text, or the reason of the error the work raised. */
  message: string;
}

/** The Error a promise of this module rejects with. */
export interface NativeOperationError extends Error, NativeOperationRejection {}

// ---- getAccessibilityTree -----------------------------------------------------------------

/** One element of an accessibility tree snapshot; attributes that could not be read are absent. */
export interface AccessibilityNode {
  /** 0 for the root. */
  depth: Integer;
  role?: string;
  subrole?: string;
  title?: string;
  description?: string;
  identifier?: string;
  /** "AXValue" when it is a string, or a number's decimal text ("0.5", "1"). */
  value?: string;
  enabled?: boolean;
  focused?: boolean;
  selected?: boolean;
  /** Top-left corner in accessibility screen points. */
  position?: Point;
  /** In points. */
  size?: Size;
  /** Action names; present only when there is at least one. */
  actions?: string[];
  /** Number of children the element has, whether or not they were serialized. */
  childCount: Integer;
  /** Some or all children were left out because of the depth or node limit (or the safety depth of 256). */
  childrenTruncated?: true;
  /** The children could not be read (a failed read, not an element without children); childCount is then 0. */
  childrenUnread?: true;
  /** Serialized children in order; present only when at least one was serialized. */
  children?: AccessibilityNode[];
}

/**
 * Resolved value of getAccessibilityTree. Keys appear in this order; each early exit ends the
 * list (an absent or empty bundle identifier gives only the limits and "invalidBundleId").
 */
export interface AccessibilityTreeResult {
  /** Depth limit in effect (10 when not given or below 1). */
  maxDepth: Integer;
  /** Node limit in effect (1000 when not given or below 1). */
  maxNodes: Integer;
  /** No bundle identifier was given; nothing else follows. */
  invalidBundleId?: true;
  /** A running application has the bundle identifier. */
  processFound?: boolean;
  pid?: Integer;
  bundleId?: string;
  /** The application's localized name, or "". */
  appName?: string;
  /** The window reference id that was passed, echoed. */
  windowId?: string;
  /** The application could not be read (no accessibility permission, not answering). */
  accessibilityError?: AXError;
  /** The window reference id is registered for this very process. */
  windowReferenceFound?: boolean;
  /** The referenced window has an accessibility element (false: known to the window server only). */
  windowElementAvailable?: boolean;
  /** The referenced window could not be read (closed, gone). */
  windowAccessibilityError?: AXError;
  /** Nodes serialized. */
  nodeCount?: Integer;
  /** Some part of the tree was left out because of a limit. */
  truncated?: boolean;
  /** Some node's children could not be read (see AccessibilityNode.childrenUnread). */
  childrenUnread?: true;
  tree?: AccessibilityNode;
  /** Duration of the snapshot in fractional milliseconds; absent with "invalidBundleId". */
  elapsedMs?: number;
}

/**
 * A bounded snapshot of an application's accessibility tree, or of one of its windows.
 * @param bundleId bundle identifier of the application, for example "com.apple.Safari".
 * @param windowId a window reference id from listWindows to root the snapshot at that window.
 * @param maxDepth depth whose nodes are still serialized but whose children are not; default 10.
 * @param maxNodes most nodes serialized; default 1000.
 * @param timeoutMs default 10000.
 * @returns JSON text of an {@link AccessibilityTreeResult}.
 */
export function getAccessibilityTree(
  bundleId: string,
  windowId?: string,
  maxDepth?: number,
  maxNodes?: number,
  timeoutMs?: number,
): Promise<string>;

// ---- listWindows --------------------------------------------------------------------------

/** What listWindows takes, as JSON text (JSON.stringify it). Empty strings filter nothing. */
export interface WindowListOptions {
  /** Only applications with exactly this bundle identifier. */
  appId?: string;
  /** Only applications whose executable file name is exactly this. */
  processName?: string;
  /** Only applications whose executable path is exactly this. */
  executablePath?: string;
  /** Also windows of other window-server layers than 0 (panels, palettes); default false. */
  includeToolWindows?: boolean | number;
}

/**
 * One window. Windows seen through accessibility come first and carry what could be read;
 * windows known to the window server only (other desktops, applications without accessibility
 * access) carry the application keys, "windowId", "title", "bounds", "visible" and "focused".
 */
export interface WindowEntry {
  processId: Integer;
  /** Bundle identifier. */
  appId?: string;
  appName?: string;
  /** Last path component of the executable. */
  processName?: string;
  executablePath?: string;
  title?: string;
  /** "AXWindow" or ""; absent when unreadable. */
  role?: string;
  subrole?: string;
  /** The application's focused window; false whenever the application is not active. */
  focused?: boolean;
  enabled?: boolean;
  minimized?: boolean;
  /** On screen, from the window server when the window was matched there. */
  visible?: boolean;
  /** Frame in accessibility screen points. */
  bounds?: Rect;
  /** Stable while the application instance runs; pass it to operateWindow and getAccessibilityTree. */
  windowId: WindowId;
}

/** Resolved value of listWindows. */
export interface WindowListResult {
  windows: WindowEntry[];
}

/**
 * The on-screen windows, each with a stable reference id.
 * Called without arguments it lists all windows; an options argument that is not a string
 * (undefined included) rejects with "NATIVE_EXECUTION_FAILED", as do options that are not a
 * JSON object or whose filters are not strings.
 * @returns JSON text of a {@link WindowListResult}.
 */
export function listWindows(): Promise<string>;
/**
 * @param options JSON text of {@link WindowListOptions}.
 * @param timeoutMs default 10000.
 */
export function listWindows(options: string, timeoutMs?: number): Promise<string>;

// ---- operateWindow ------------------------------------------------------------------------

/**
 * - "window.maximize" fits the window to its screen's usable area (menu bar and Dock left out)
 *   and keeps the old frame for "window.restore".
 * - "window.restore" un-minimizes, unhides and puts back the frame saved by a maximize.
 */
export type WindowAction =
  | 'window.activate'
  | 'window.minimize'
  | 'window.maximize'
  | 'window.restore'
  | 'window.close';

/** The window was seen in the requested state afterwards. */
export interface WindowOperationSuccess {
  success: true;
  action: WindowAction;
  windowId: string;
  /** False when the window already was in the requested state and nothing was done. */
  changed: boolean;
}

/**
 * - "WINDOW_INVALID": unknown id, application gone or relaunched, window closed: list again.
 * - "WINDOW_NOT_ACCESSIBLE": the window is known to the window server only (another desktop).
 * - "WINDOW_OPERATION_UNSUPPORTED": the window cannot do it, or it is the host's own window.
 * - "WINDOW_OPERATION_FAILED": un-minimizing or restoring the saved frame did not take effect.
 * - "WINDOW_ACTIVATION_DENIED": the window did not become the focused window in front.
 * - "WINDOW_CLOSE_NOT_CONFIRMED": the close was sent, but the window stayed (a save sheet, say).
 * - "CAPABILITY_NOT_IMPLEMENTED": not one of the five actions.
 */
export type WindowOperationErrorCode =
  | 'WINDOW_INVALID'
  | 'WINDOW_NOT_ACCESSIBLE'
  | 'WINDOW_OPERATION_UNSUPPORTED'
  | 'WINDOW_OPERATION_FAILED'
  | 'WINDOW_ACTIVATION_DENIED'
  | 'WINDOW_CLOSE_NOT_CONFIRMED'
  | 'CAPABILITY_NOT_IMPLEMENTED';

export interface WindowOperationFailure {
  success: false;
  /** The action passed, or "". */
  action: string;
  /** The id passed, or "". */
  windowId: string;
  code: WindowOperationErrorCode;
  /** Chinese text for the user. */
  message: string;
}

/** Resolved value of operateWindow; "success" tells which one. */
export type WindowOperationResult = WindowOperationSuccess | WindowOperationFailure;

/**
 * One verified window action on a window that listWindows registered.
 * @param windowId a window reference id from listWindows.
 * @param timeoutMs default 5000.
 * @returns JSON text of a {@link WindowOperationResult}.
 */
export function operateWindow(action: WindowAction, windowId: string, timeoutMs?: number): Promise<string>;

// ---- getTencentMeetingState ---------------------------------------------------------------

/**
 * First that applies: "sharing"; "in-meeting-awaiting-audio" (the audio prompt shows);
 * "joining"; "in-meeting"; otherwise "waiting-for-join". "not-running" and "error" (the client
 * could not be read) end the result early.
 */
export type MeetingStatus =
  | 'not-running'
  | 'error'
  | 'sharing'
  | 'in-meeting-awaiting-audio'
  | 'joining'
  | 'in-meeting'
  | 'waiting-for-join';

/** What the scan of the client saw, in this order. */
export type MeetingSignal =
  | 'wemeet://page/inmeeting'
  | 'float-speaking-window'
  | 'audio-control'
  | 'video-control'
  | 'share-control'
  | 'member-control'
  | 'chat-control'
  | 'end-meeting-control'
  | 'screen-share-tracker'
  | 'joining-screen'
  | 'computer-audio-prompt'
  | 'home-screen';

/** Stage of a failed accessibility read. */
export type AccessibilityReadStage =
  | 'copy-attribute'
  | 'set-messaging-timeout'
  | 'execution-stopped'
  | 'validate-root-role';

/** How the client's application element was read (up to 3 attempts within one second). */
export interface StateReadDiagnostics {
  attribute: 'AXRole';
  pid: Integer;
  /** Attempts made. */
  attempts: Integer;
  /** A later attempt succeeded after a failed one. */
  recovered: boolean;
  stage?: AccessibilityReadStage;
  lastError?: AXError;
  firstError?: AXError;
  /** Whole milliseconds since the read began. */
  elapsedMs?: Integer;
}

/** The client rejected a typed meeting code. */
export interface MeetingJoinFailure {
  code: 'MEETING_CODE_INVALID';
  message: string;
  /** The code in the join dialog. */
  meetingCode: MeetingCode;
}

/** Resolved value of getTencentMeetingState. Keys after "status" need a readable client. */
export interface TencentMeetingState {
  /** The system knows the Tencent Meeting application. */
  installed: boolean;
  processFound: boolean;
  status: MeetingStatus;
  pid?: Integer;
  appVersion?: string;
  stateReadDiagnostics?: StateReadDiagnostics;
  /** The client could not be read; "status" is "error". */
  accessibilityError?: AXError;
  /** Distinct window titles in window order. */
  windowTitles?: string[];
  signals?: MeetingSignal[];
  /** A joined meeting shows. */
  inMeeting?: boolean;
  sharing?: boolean;
  sharePickerOpen?: boolean;
  computerAudioPromptOpen?: boolean;
  /** The focused window is the home page while the client is in front and no meeting runs. */
  homePageOpen?: boolean;
  /** False when some part could not be read or a limit was hit: absent flags prove nothing then. */
  stateSnapshotComplete?: boolean;
  joinFailure?: MeetingJoinFailure;
  /** Tells this meeting session from an earlier one with the same code (in a meeting only). */
  meetingSessionId?: string;
  /** In a meeting only, when it could be read unambiguously. */
  meetingCode?: MeetingCode;
}

/**
 * The state of the Tencent Meeting desktop client, from one bounded scan.
 * @param timeoutMs default 10000.
 * @returns JSON text of a {@link TencentMeetingState}.
 */
export function getTencentMeetingState(timeoutMs?: number): Promise<string>;

// ---- operateTencentMeetingShareStep -------------------------------------------------------

/**
 * The steps and their argument:
 * - "join-target-from-browser": JSON text {"meetingUrl", "meetingCode"}; joins from the one
 *   Safari page that shows exactly this meeting.
 * - "join-from-browser", "join-from-safari": none; joins from whichever of Safari and Google
 *   Chrome shows a meeting page (both names search both browsers).
 * - "confirm-browser-prompt": "safari", "chrome" or "" (any browser).
 * - "join-from-client": the meeting code of a card on the client's home page.
 * - "open-client-join-dialog": none.
 * - "join-by-code-from-client": the meeting code, typed into the join dialog.
 * - "read-meeting-identity": none; reads the code from the meeting details panel.
 * - "connect-meeting-computer-audio": none.
 * - "open-share-picker": none.
 * - "select-target-window", "confirm-share": the window title, or JSON text {"titles": [...]}.
 * - "enable-computer-audio", "verify-sharing": none.
 */
export type ShareStepName =
  | 'join-target-from-browser'
  | 'join-from-browser'
  | 'join-from-safari'
  | 'confirm-browser-prompt'
  | 'join-from-client'
  | 'open-client-join-dialog'
  | 'join-by-code-from-client'
  | 'read-meeting-identity'
  | 'connect-meeting-computer-audio'
  | 'open-share-picker'
  | 'select-target-window'
  | 'enable-computer-audio'
  | 'confirm-share'
  | 'verify-sharing';

export type ShareStepErrorCode =
  | 'INVALID_SHARE_STEP'
  | 'APP_NOT_RUNNING'
  | 'ACCESSIBILITY_READ_FAILED'
  | 'UNKNOWN_SHARE_STEP'
  | 'MEETING_JOIN_STATE_CHANGED'
  | 'MEETING_NUMBER_NOT_FOUND'
  | 'MEETING_TARGET_INVALID'
  | 'MEETING_IDENTITY_UNAVAILABLE'
  | 'MEETING_WINDOW_NOT_FOUND'
  | 'MEETING_AUDIO_READ_FAILED'
  | 'MEETING_AUDIO_BUTTON_NOT_FOUND'
  | 'MEETING_AUDIO_PRESS_FAILED'
  | 'INVALID_PARAMS'
  | 'CLIENT_HOME_NOT_READY'
  | 'CLIENT_JOIN_NOT_READY'
  | 'CLIENT_JOIN_BUTTON_NOT_FOUND'
  | 'CLIENT_JOIN_DIALOG_TRIGGER_FAILED'
  | 'CLIENT_JOIN_FORM_NOT_FOUND'
  | 'CLIENT_JOIN_FORM_INCOMPLETE'
  | 'CLIENT_JOIN_TRIGGER_FAILED'
  | 'CLIENT_MEETING_CODE_INPUT_FAILED'
  | 'CLIENT_MEETING_TARGET_UNVERIFIED'
  | 'WEB_MEETING_PAGE_NOT_FOUND'
  | 'WEB_JOIN_BUTTON_NOT_FOUND'
  | 'WEB_JOIN_TRIGGER_FAILED'
  | 'WEB_MEETING_TARGET_NOT_FOUND'
  | 'WEB_MEETING_TARGET_AMBIGUOUS'
  | 'WEB_MEETING_TARGET_UNVERIFIED'
  | 'BROWSER_MEETING_TARGET_UNVERIFIED'
  | 'BROWSER_EXTERNAL_APP_PROMPT_NOT_FOUND'
  | 'BROWSER_EXTERNAL_APP_CONFIRM_FAILED'
  | 'SHARE_PICKER_NOT_FOUND'
  | 'SHARE_PICKER_TRIGGER_FAILED'
  | 'SHARE_TARGET_NOT_FOUND'
  | 'SHARE_TARGET_SELECT_FAILED'
  | 'SHARE_TARGET_NOT_SELECTED'
  | 'SHARE_AUDIO_ENABLE_FAILED'
  | 'SHARE_CONFIRM_NOT_FOUND'
  | 'SHARE_NOT_CONFIRMED';

export interface ShareStepError {
  code: ShareStepErrorCode;
  /** Chinese text for the user. */
  message: string;
}

/** What "open-client-join-dialog" saw when it had to click the home page's verified layout point. */
export interface JoinDialogDiagnostics {
  /** The client's version; "" when unknown. */
  appVersion?: string;
  /** Home window size in points. */
  homeWidth?: number;
  homeHeight?: number;
  /** Of the hit test at the point. */
  hitError?: AXError;
  hitRole?: string;
  hitTexts?: string[];
  hitBelongsToHome?: boolean;
}

/** The phases of confirming a browser's prompt to open the meeting client. */
export type BrowserPromptPhase =
  | 'waiting-for-prompt'
  | 'target-unverified'
  | 'waiting-for-foreground'
  | 'waiting-for-enabled-button'
  | 'waiting-for-input-stability'
  | 'client-state-changed'
  | 'waiting-for-dismissal'
  | 'input-failed'
  | 'confirmed'
  | 'client-state-confirmed';

/** Why an input was not delivered: refused by a check at the point of input, possibly taken (a press that timed out), or not delivered. */
export type InputOutcome = 'refused' | 'may-have-acted' | 'not-delivered';

/** The check at the point of input that refused an input. */
export type InputCheck =
  | 'execution-stopped'
  | 'application-not-running'
  | 'application-not-frontmost'
  | 'hit-test-failed'
  | 'hit-other-application'
  | 'hit-outside-control'
  | 'hit-changed'
  | 'label-changed'
  | 'control-gone'
  | 'ambiguous'
  | 'incomplete-read';

/** An input of the step that was not plainly delivered. */
export interface InputCheckDiagnostics {
  outcome: InputOutcome;
  failedCheck?: InputCheck;
}

/** How a browser's open-app prompt was confirmed, as far as it got; a timeout leaves the last phase. */
export interface BrowserPromptDiagnostics {
  phase?: BrowserPromptPhase;
  /** How the prompt was bound to the target page. */
  targetBinding?: 'safari-address-bar' | 'meeting-detail-page';
  targetWindowMatched?: boolean;
  targetLocationVerified?: boolean;
  /** Milliseconds from the start until the prompt was first seen. */
  promptFirstSeenMs?: Integer;
  promptFound?: true;
  buttonFound?: boolean;
  /** The browser was brought forward (Chrome). */
  activationSucceeded?: boolean;
  frontmostBeforeInput?: boolean;
  buttonEnabled?: boolean;
  /** Milliseconds from first sighting to the press. */
  inputAfterPromptMs?: Integer;
  /** With phase "target-unverified": more than one prompt for the meeting was open. */
  promptCount?: Integer;
  inputSucceeded?: boolean;
  inputOutcome?: InputOutcome;
  inputFailedCheck?: InputCheck;
  method?: string;
  promptDisappeared?: true;
  /** The meeting client took over after the press. */
  clientStateConfirmed?: true;
  clientActivated?: boolean;
  observedMeetingStatus?: MeetingStatus | 'unknown';
  /** With phase "client-state-changed": the join state check's refusal. */
  success?: false;
  error?: ShareStepError;
  accessibilityError?: AXError;
  stateReadDiagnostics?: StateReadDiagnostics;
}

/** How a meeting page's join button was clicked; the readiness keys are Chrome's only. */
export interface BrowserClickDiagnostics {
  /** The browser was brought to the front. */
  activationSucceeded: boolean;
  phase?: 'waiting-for-foreground' | 'waiting-for-refreshed-button' | 'waiting-for-input-stability' | 'ready';
  frontmost?: boolean;
  sameWindow?: boolean;
  pageFound?: boolean;
  buttonFound?: boolean;
  buttonEnabled?: boolean;
  buttonFrameReadable?: boolean;
  inputSucceeded?: boolean;
  method?: string;
}

/** How "open-share-picker" reached the share button. */
export interface ShareTriggerDiagnostics {
  meetingWindowRefreshedAfterActivation?: true;
  /** Of the hit test at the toolbar point (x + 394, y + height - 37) of the meeting window. */
  fallbackHitError?: AXError;
  fallbackHitRole?: string;
  fallbackHitIdentifier?: string;
  fallbackHitTexts?: string[];
  fallbackHitBelongsToMeetingWindow?: boolean;
  /** The verified toolbar click was attempted. */
  fallbackInputAttempted?: boolean;
  /** The toolbar point in accessibility screen points. */
  fallbackPointX?: number;
  fallbackPointY?: number;
}

/** How "connect-meeting-computer-audio" read the client's windows. */
export interface AudioReadDiagnostics {
  phase: 'before-input' | 'after-audio-tab' | 'input-dispatched';
  /** The first read failure. */
  accessibilityError?: AXError;
  attribute?: string;
  /**
   * The stage of that failure, or the outcome: "ambiguous-prompt",
   * "no-audio-prompt-on-meeting-window", "meeting-controls-unavailable".
   */
  stage?: string;
  windowCount?: Integer;
  /** Windows recognised as the audio prompt. */
  matches?: Integer;
  meetingControlsReadable?: boolean;
  readable?: boolean;
  inputAttempted?: true;
  inputSucceeded?: boolean;
}

/** The phases of "read-meeting-identity"; the failures name the phase they stopped in. */
export type IdentityReadPhase =
  | 'locating-main-window'
  | 'waiting-for-existing-panel'
  | 'waiting-for-panel'
  | 'complete'
  | 'main-window-unavailable'
  | 'panel-incomplete'
  | 'panel-unverified'
  | 'open-button-unavailable'
  | 'open-input-failed'
  | 'panel-unavailable'
  | 'meeting-code-unreadable';

/** What "read-meeting-identity" did to find, open, read and close the meeting details panel. */
export interface IdentityReadDiagnostics {
  /** This call opened the panel (and closes it again after reading). */
  openedByThisCall: boolean;
  panelOpened: boolean;
  phase: IdentityReadPhase;
  /** Bringing the meeting window back. */
  mainWindowReadable?: boolean;
  applicationActivated?: boolean;
  floatingWindowClicked?: boolean;
  windowMenuAction?: '前置所有窗口' | '显示主窗口';
  focusedHomeWindow?: boolean;
  returnControlTreeMatches?: Integer;
  returnControlHitTestMatches?: Integer;
  returnMeetingInputAttempted?: boolean;
  returnMeetingInputSucceeded?: boolean;
  returnMeetingMethod?: string;
  /** Opening the panel. */
  mainWindowFocusRequested?: boolean;
  detailsWindowActivated?: boolean;
  freshMainWindowFound?: boolean;
  frontmostAfterInitialActivation?: boolean;
  mainWindowReferenceStable?: boolean;
  mainWindowReferenceRefreshed?: true;
  mainWindowReferenceReusedDuringTransition?: true;
  entryLookup?: 'read-only-titlebar-hit-test' | 'verified-titlebar-position';
  reusedPanelBeforeInput?: true;
  inputApplicationActivated?: boolean;
  focusedWindowMatches?: boolean;
  openInputAttempted?: boolean;
  openInputMethod?: 'AXPress' | 'verified titlebar HID click';
  /** The panel was open before the call and is left open. */
  panelRetained?: true;
  panelCloseRequested?: boolean;
  panelClosed?: boolean;
  /** Why the panel the read opened could not be closed (panelClosed false); the code read stands. */
  panelCloseFailure?: 'panel-unverified' | 'panel-changed' | 'activation-failed' | 'key-not-sent' | 'panel-still-open';
  /** Of the hit test at the title-bar position (x + 90, y + 20) of the main window. */
  fallbackHitError?: AXError;
  fallbackHitRole?: string;
  fallbackHitIdentifier?: string;
  fallbackHitTexts?: string[];
  fallbackHitBelongsToMeetingWindow?: boolean;
}

/**
 * Resolved value of operateTencentMeetingShareStep. The common keys come first; the others
 * belong to the steps named beside them and are present as far as the step got.
 */
export interface ShareStepResult {
  /** The step name passed ("" when none). */
  step: string;
  success: boolean;
  /** On failure. */
  error?: ShareStepError;
  /** What happened, in Chinese; on failure an optional extra explanation. */
  detail?: string;
  /** How the decisive input was delivered: "AXPress", "AX frame click", "state check", ... */
  method?: string;
  /** Steps that need the client, except join-from-client, open-client-join-dialog, join-by-code-from-client. */
  stateReadDiagnostics?: StateReadDiagnostics;
  /** The client could not be read. */
  accessibilityError?: AXError;
  /** Join steps: the meeting code that was joined. */
  meetingNumber?: MeetingCode;
  /** Join steps refused by the client's state: its status then. */
  observedMeetingStatus?: MeetingStatus | 'unknown';
  /** open-client-join-dialog. */
  joinDialogDiagnostics?: JoinDialogDiagnostics;
  /** Browser steps: the browser used. */
  browser?: 'safari' | 'chrome';
  /** Browser steps: an open-app prompt was seen and handled. */
  browserPromptHandled?: boolean;
  /** Browser steps: how the prompt was confirmed ("AXPress"). */
  browserPromptMethod?: string;
  /** join-target-from-browser, join-from-browser, join-from-safari. */
  browserPromptDiagnostics?: BrowserPromptDiagnostics;
  /** join-from-browser, join-from-safari. */
  browserClickDiagnostics?: BrowserClickDiagnostics;
  /** confirm-browser-prompt. */
  diagnostics?: BrowserPromptDiagnostics;
  /** open-share-picker. */
  shareTriggerDiagnostics?: ShareTriggerDiagnostics;
  /** confirm-share: whether the start input reported success ("verify-sharing" tells the outcome). */
  inputReportedSuccess?: boolean;
  /** Any step whose input was refused at the point of input or may have acted without a verified effect. */
  inputCheckDiagnostics?: InputCheckDiagnostics;
  /** connect-meeting-computer-audio. */
  audioReadDiagnostics?: AudioReadDiagnostics;
  /** read-meeting-identity. */
  identityReadDiagnostics?: IdentityReadDiagnostics;
  /** read-meeting-identity, on success. */
  meetingCode?: MeetingCode;
  /** read-meeting-identity, on success. */
  identitySource?: 'meeting-details';
}

/**
 * One verifiable step of joining a Tencent Meeting and sharing a window. Each step refuses to
 * act when the screen is not in the state it expects, and says in its result what it did.
 * @param argument see {@link ShareStepName}.
 * @param timeoutMs default 5000; the longest steps wait up to about 5 s for the client or a browser.
 * @returns JSON text of a {@link ShareStepResult}.
 */
export function operateTencentMeetingShareStep(
  step: ShareStepName,
  argument?: string,
  timeoutMs?: number,
): Promise<string>;

// ---- cancelPendingOperations --------------------------------------------------------------

/**
 * Stops every operation started before this call: each rejects with "RPA_CANCELLED" at its
 * next check. Later calls are not affected.
 */
export function cancelPendingOperations(): void;
