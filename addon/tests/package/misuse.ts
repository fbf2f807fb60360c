// Uses of the module that the declarations must refuse. Each refused line is marked as an
// expected error, so a declaration that lets one through (an `any`, a union that is too wide,
// an argument that should not be optional) fails the compile as an unused directive.
import {
  cancelPendingOperations,
  getAccessibilityTree,
  listWindows,
  operateTencentMeetingShareStep,
  operateWindow,
  type NativeOperationError,
  type ShareStepErrorCode,
  type ShareStepResult,
  type TencentMeetingState,
  type WindowOperationResult,
} from 'tarnix_accessibility';

export async function refused(result: WindowOperationResult, step: ShareStepResult,
                              state: TencentMeetingState, error: NativeOperationError): Promise<void> {
  // @ts-expect-error listWindows(undefined) rejects: options are a string or not passed at all
  await listWindows(undefined);
  // @ts-expect-error the options are JSON text, not an object
  await listWindows({ appId: 'com.apple.Safari' });
  // @ts-expect-error a bundle identifier is needed
  await getAccessibilityTree();
  // @ts-expect-error not one of the five window actions
  await operateWindow('window.fullscreen', 'mac_0');
  // @ts-expect-error not a step name
  await operateTencentMeetingShareStep('share-everything');
  // @ts-expect-error cancelPendingOperations is synchronous
  await cancelPendingOperations().then(() => undefined);

  // @ts-expect-error "code" exists on failures only
  const code: string = result.code;
  if (!result.success) {
    const known: string = result.code;
    void known;
  }
  // @ts-expect-error a key the step results do not have
  const unknownKey: unknown = step.meetingTitle;
  // @ts-expect-error not an error code of the steps
  const invented: ShareStepErrorCode = 'SHARE_EVERYTHING_FAILED';
  // @ts-expect-error the meeting code is text (leading zeros), not a number
  const digits: number = state.meetingCode;
  // @ts-expect-error optional keys may be absent
  const sharing: boolean = state.sharing;
  // @ts-expect-error a rejection code outside the four
  const rejection: NativeOperationError['code'] = 'TIMEOUT';
  // @ts-expect-error the rejection's code is one of four, not any string
  const narrowed: 'RPA_TIMEOUT' = error.code;
  void [code, unknownKey, invented, digits, sharing, rejection, narrowed];
}
