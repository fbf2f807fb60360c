// The module as the application uses it, typed: find a window, read its buttons, bring it
// forward, then share it in the running Tencent Meeting step by step. Every call resolves with
// JSON text that is parsed into the interface its function names.
import {
  cancelPendingOperations,
  getAccessibilityTree,
  getTencentMeetingState,
  listWindows,
  operateTencentMeetingShareStep,
  operateWindow,
  type AccessibilityNode,
  type AccessibilityTreeResult,
  type NativeOperationError,
  type ShareStepName,
  type ShareStepResult,
  type TencentMeetingState,
  type WindowEntry,
  type WindowListOptions,
  type WindowListResult,
  type WindowOperationResult,
} from 'tarnix_accessibility';

export async function windowsOf(appId: string): Promise<WindowEntry[]> {
  const options: WindowListOptions = { appId };
  const result = JSON.parse(await listWindows(JSON.stringify(options), 5000)) as WindowListResult;
  return result.windows;
}

function buttonTitles(node: AccessibilityNode): string[] {
  const own = node.role === 'AXButton' && node.title !== undefined ? [node.title] : [];
  return own.concat(...(node.children ?? []).map(buttonTitles));
}

export async function buttonsOf(window: WindowEntry): Promise<string[]> {
  if (window.appId === undefined) return [];
  const result = JSON.parse(
    await getAccessibilityTree(window.appId, window.windowId, 12, 2000)) as AccessibilityTreeResult;
  if (result.accessibilityError !== undefined) {
    throw new Error(`the application cannot be read (AXError ${result.accessibilityError})`);
  }
  return result.tree === undefined ? [] : buttonTitles(result.tree);
}

// False when the window is gone and the list must be read again.
export async function bringToFront(window: WindowEntry): Promise<boolean> {
  const result = JSON.parse(await operateWindow('window.activate', window.windowId)) as WindowOperationResult;
  if (result.success) return true;
  if (result.code === 'WINDOW_INVALID') return false;
  throw new Error(`${result.code}: ${result.message}`);
}

export async function currentMeeting(): Promise<{ code: string; session: string } | undefined> {
  const state = JSON.parse(await getTencentMeetingState(3000)) as TencentMeetingState;
  if (state.inMeeting !== true || state.meetingCode === undefined || state.meetingSessionId === undefined) {
    return undefined;
  }
  return { code: state.meetingCode, session: state.meetingSessionId };
}

async function step(name: ShareStepName, argument?: string): Promise<ShareStepResult> {
  const result = JSON.parse(await operateTencentMeetingShareStep(name, argument, 8000)) as ShareStepResult;
  if (!result.success) {
    throw new Error(`${name}: ${result.error?.code ?? 'unknown'} ${result.error?.message ?? ''} ${result.detail ?? ''}`);
  }
  return result;
}

// Opens the picker, picks the window by title, starts sharing and checks that it is on.
export async function shareWindow(titles: string[]): Promise<ShareStepResult> {
  const target = JSON.stringify({ titles });
  await step('connect-meeting-computer-audio');
  await step('open-share-picker');
  await step('select-target-window', target);
  await step('enable-computer-audio');
  // Success means the start was requested; verify-sharing tells whether sharing is on.
  await step('confirm-share', target);
  return step('verify-sharing');
}

export async function stateOrUndefined(): Promise<TencentMeetingState | undefined> {
  try {
    return JSON.parse(await getTencentMeetingState(500)) as TencentMeetingState;
  } catch (caught) {
    const error = caught as NativeOperationError;
    if (error.code === 'RPA_TIMEOUT' || error.code === 'RPA_CANCELLED') return undefined;
    throw error;
  }
}

// When the user leaves the screen: every call under way rejects with "RPA_CANCELLED".
export function stopAutomation(): void {
  cancelPendingOperations();
}
