#include "windows/window_operations.h"

#include <string>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/autorelease_scope.h"
#include "frame/poll.h"
#include "platform/desktop_api.h"
#include "windows/window_frames.h"
#include "windows/window_registry.h"

namespace {

using Json = nlohmann::ordered_json;

struct WindowFailure {
  const char* code;
  const char* message;
};

constexpr WindowFailure kReferenceInvalid{"WINDOW_INVALID", "windowId 已失效，请重新调用 window.list"};
constexpr WindowFailure kNotAccessible{
    "WINDOW_NOT_ACCESSIBLE",
    "目标窗口当前没有可操作的辅助功能节点；若窗口位于其他桌面，请先切换后重新枚举"};
constexpr WindowFailure kApplicationGone{"WINDOW_INVALID", "目标应用已经退出或重新启动，请重新调用 window.list"};
constexpr WindowFailure kOwnWindow{"WINDOW_OPERATION_UNSUPPORTED", "不能通过 RPA 操作当前应用自身窗口"};
constexpr WindowFailure kWindowGone{"WINDOW_INVALID", "目标窗口已经关闭或无法继续访问"};
constexpr WindowFailure kUnminimizeFailed{"WINDOW_OPERATION_FAILED", "目标窗口无法从最小化状态恢复"};
constexpr WindowFailure kActivationDenied{"WINDOW_ACTIVATION_DENIED", "系统未允许目标窗口成为前台窗口"};
constexpr WindowFailure kMinimizeUnsupported{"WINDOW_OPERATION_UNSUPPORTED", "目标窗口不支持最小化"};
constexpr WindowFailure kScreenAreaUnknown{"WINDOW_OPERATION_UNSUPPORTED", "无法读取目标窗口或所在屏幕的可用区域"};
constexpr WindowFailure kResizeUnsupported{"WINDOW_OPERATION_UNSUPPORTED", "目标窗口不支持调整为屏幕可用区域大小"};
constexpr WindowFailure kRestoreFailed{"WINDOW_OPERATION_FAILED", "未能恢复最大化前的窗口位置和大小"};
constexpr WindowFailure kNoCloseButton{"WINDOW_OPERATION_UNSUPPORTED", "目标窗口没有可用的关闭按钮"};
constexpr WindowFailure kCloseNotConfirmed{
    "WINDOW_CLOSE_NOT_CONFIRMED", "已发送关闭请求，但窗口仍存在；应用可能正在等待保存或其他用户确认"};
constexpr WindowFailure kUnknownAction{"CAPABILITY_NOT_IMPLEMENTED", "未知的 macOS 窗口动作"};

constexpr int kActivationChecks = 20;
constexpr int kCloseChecks = 20;

// The outcome of one action: a failure, or success with whether anything had to change.
struct ActionOutcome {
  const WindowFailure* failure = nullptr;
  bool changed = false;
};

ActionOutcome failed(const WindowFailure& failure) { return ActionOutcome{&failure, false}; }
ActionOutcome succeeded(bool changed) { return ActionOutcome{nullptr, changed}; }

struct WindowContext {
  std::string windowId;
  WindowTarget target;
  std::optional<RunningApplication> application;
};

Json windowOperationFailure(const std::optional<std::string>& action,
                            const std::optional<std::string>& windowId, const WindowFailure& failure) {
  return Json{{"success", false},
              {"action", action.value_or("")},
              {"windowId", windowId.value_or("")},
              {"code", failure.code},
              {"message", failure.message}};
}

bool isMinimized(const AxElement& window) {
  return copyBooleanAttribute(window, "AXMinimized").value_or(false);
}

ActionOutcome activateWindow(const WindowContext& context) {
  const AxElement& window = context.target.element;
  const ProcessId pid = context.target.processId;
  const bool minimized = isMinimized(window);
  const AxElement applicationElement = createAxApplicationElement(pid);
  const AxElement focusedWindow = copyElementAttribute(applicationElement, "AXFocusedWindow");
  if (!minimized && focusedWindow && focusedWindow == window && isFrontmostApplication(pid))
    return succeeded(false);

  if (minimized && !setWindowMinimizedAndVerify(window, false)) return failed(kUnminimizeFailed);

  // Best effort: the verification below decides.
  unhideApplication(pid);
  performAxAction(window, "AXRaise");
  setAxAttribute(window, "AXMain", AxValue(true));
  setAxAttribute(window, "AXFocused", AxValue(true));
  setAxAttribute(applicationElement, "AXFocusedWindow", AxValue(window));

  const bool activated = focusApplicationViaAccessibility(applicationElement, context.application) ||
                         activateApplication(context.application);
  const bool verified = activated && pollCondition(kActivationChecks, kVerificationPollMicroseconds, [&] {
    const AxElement focused = copyElementAttribute(applicationElement, "AXFocusedWindow");
    return focused && focused == window && isFrontmostApplication(pid);
  });
  if (!verified) return failed(kActivationDenied);
  return succeeded(true);
}

ActionOutcome minimizeWindow(const WindowContext& context) {
  if (isMinimized(context.target.element)) return succeeded(false);
  if (!setWindowMinimizedAndVerify(context.target.element, true)) return failed(kMinimizeUnsupported);
  return succeeded(true);
}

ActionOutcome maximizeWindow(const WindowContext& context) {
  const AxElement& window = context.target.element;
  bool changed = false;
  if (isMinimized(window)) {
    if (!setWindowMinimizedAndVerify(window, false)) return failed(kUnminimizeFailed);
    changed = true;
  }
  AxPoint origin;
  AxSize size;
  AxRect usable;
  if (!copyElementFrame(window, origin, size) || !copyMaximumWindowFrame(origin, size, usable))
    return failed(kScreenAreaUnknown);
  // Already filling the usable area: the frame saved by the first maximize stays.
  if (windowFramesMatch(AxRect{origin, size}, usable)) return succeeded(changed);

  setRegisteredWindowRestoreBounds(context.windowId, windowFrameDictionary(origin, size));
  if (setWindowFrameAndVerify(window, usable.origin, usable.size)) return succeeded(true);
  // Never leave a stale saved frame behind a failed maximize.
  setRegisteredWindowRestoreBounds(context.windowId, std::nullopt);
  setAxAttribute(window, "AXPosition", AxValue(origin));
  setAxAttribute(window, "AXSize", AxValue(size));
  return failed(kResizeUnsupported);
}

ActionOutcome restoreWindow(const WindowContext& context) {
  const AxElement& window = context.target.element;
  bool changed = false;
  if (context.application->hidden) changed = true;
  unhideApplication(context.target.processId);
  if (isMinimized(window)) {
    if (!setWindowMinimizedAndVerify(window, false)) return failed(kUnminimizeFailed);
    changed = true;
  }
  AxPoint origin;
  AxSize size;
  if (context.target.restoreBounds && copyWindowFrameDictionary(*context.target.restoreBounds, origin, size)) {
    if (!setWindowFrameAndVerify(window, origin, size)) return failed(kRestoreFailed);
    setRegisteredWindowRestoreBounds(context.windowId, std::nullopt);
    changed = true;
  }
  return succeeded(changed);
}

ActionOutcome closeWindow(const WindowContext& context) {
  const AxElement& window = context.target.element;
  const AxElement closeButton = copyElementAttribute(window, "AXCloseButton");
  if (!closeButton || performAxAction(closeButton, "AXPress") != kAXErrorSuccess) return failed(kNoCloseButton);
  const AxElement applicationElement = createAxApplicationElement(context.target.processId);
  const bool gone = pollCondition(kCloseChecks, kVerificationPollMicroseconds, [&] {
    return !applicationStillContainsWindow(applicationElement, window);
  });
  if (!gone) return failed(kCloseNotConfirmed);
  return succeeded(true);
}

using WindowAction = ActionOutcome (*)(const WindowContext&);

constexpr std::pair<const char*, WindowAction> kWindowActions[] = {
    {"window.activate", activateWindow},
    {"window.minimize", minimizeWindow},
    {"window.maximize", maximizeWindow},
    {"window.restore", restoreWindow},
    {"window.close", closeWindow},
};

}  // namespace

nlohmann::ordered_json operateRegisteredWindow(const std::optional<std::string>& action,
                                               const std::optional<std::string>& windowId) {
  AutoreleaseScope pool;
  auto failure = [&](const WindowFailure& reason) { return windowOperationFailure(action, windowId, reason); };

  bool found = false;
  bool hasElement = false;
  std::optional<WindowTarget> target = copyRegisteredWindowTarget(windowId, found, hasElement);
  if (!target || !found) return failure(kReferenceInvalid);
  if (!hasElement) return failure(kNotAccessible);

  const ProcessId pid = target->processId;
  WindowContext context{*windowId, std::move(*target), platform::runningApplicationWithPid(pid)};
  const std::optional<RunningApplication>& application = context.application;
  if (!application || application->terminated ||
      (context.target.appId && !context.target.appId->empty() &&
       application->bundleIdentifier != context.target.appId))
    return failure(kApplicationGone);
  if (pid == platform::currentProcessId()) return failure(kOwnWindow);
  AxValue role;
  if (readAxAttribute(context.target.element, "AXRole", role) != kAXErrorSuccess) return failure(kWindowGone);

  const std::string requested = action.value_or("");
  for (const auto& [name, perform] : kWindowActions) {
    if (requested != name) continue;
    const ActionOutcome outcome = perform(context);
    if (outcome.failure != nullptr) return failure(*outcome.failure);
    return Json{{"success", true}, {"action", requested}, {"windowId", *windowId}, {"changed", outcome.changed}};
  }
  return failure(kUnknownAction);
}
