#include "frame/runner.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "frame/autorelease_scope.h"
#include "frame/operation_threads.h"
#include "frame/result_serialization.h"
#include "platform/exception_api.h"

namespace {

constexpr const char* kTimeoutCode = "RPA_TIMEOUT";
constexpr const char* kTimeoutMessage = "原生操作超时，已停止后续操作";
constexpr const char* kCancelledCode = "RPA_CANCELLED";
constexpr const char* kCancelledMessage = "原生操作已停止";
constexpr const char* kSerializationCode = "RPA_SERIALIZATION_FAILED";
constexpr const char* kSerializationMessage = "无法序列化原生执行结果";
constexpr const char* kExecutionCode = "NATIVE_EXECUTION_FAILED";
constexpr const char* kExecutionMessage = "原生执行异常";
constexpr const char* kNotCompletedMessage = "原生工作未能完成";

// Points currentBudget at the operation for the worker's stay in it, on every exit path.
struct CurrentBudgetScope {
  explicit CurrentBudgetScope(NativeBudget* budget) { currentBudget = budget; }
  ~CurrentBudgetScope() { currentBudget = nullptr; }
  CurrentBudgetScope(const CurrentBudgetScope&) = delete;
  CurrentBudgetScope& operator=(const CurrentBudgetScope&) = delete;
};

void fail(NativeOperation& operation, const char* code, std::string message) {
  operation.errorCode = code;
  operation.errorMessage = std::move(message);
}

void runWork(NativeOperation& operation) {
  try {
    nlohmann::ordered_json result = operation.work();
    // A stopped operation's result is discarded below; writing out a large partial one (a tree
    // snapshot cut by its deadline) would only delay the rejection.
    if (nativeWorkStopped()) return;
    if (auto text = serializeNativeResult(result)) {
      operation.resultJson = std::move(*text);
    } else {
      fail(operation, kSerializationCode, kSerializationMessage);
    }
  } catch (const std::exception& error) {
    const char* reason = error.what();
    fail(operation, kExecutionCode, reason != nullptr && *reason != '\0' ? reason : kExecutionMessage);
  } catch (...) {
    // An NSException carries its reason outside std::exception.
    if (auto reason = platform::frameworkExceptionReason(std::current_exception())) {
      fail(operation, kExecutionCode, std::move(*reason));
      return;
    }
    fail(operation, kExecutionCode, kExecutionMessage);
  }
}

void settle(napi_env env, NativeOperation& operation) {
  napi_value text = nullptr;
  if (operation.errorCode.empty() &&
      napi_create_string_utf8(env, operation.resultJson.data(), operation.resultJson.size(), &text) != napi_ok) {
    // Too large for a JavaScript string: reject rather than leave the promise pending forever.
    fail(operation, kExecutionCode, kNotCompletedMessage);
  }
  if (operation.errorCode.empty()) {
    napi_resolve_deferred(env, operation.deferred, text);
    return;
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, operation.errorCode.data(), operation.errorCode.size(), &code);
  napi_create_string_utf8(env, operation.errorMessage.data(), operation.errorMessage.size(), &message);
  napi_create_error(env, code, message, &error);
  napi_reject_deferred(env, operation.deferred, error);
}

}  // namespace

struct HostEnvironment {
  std::atomic<bool> gone{false};  // the environment was torn down: its operations stop
  std::mutex mutex;               // guards `completion` against the environment's teardown
  // Calls back into the JavaScript thread; null once the environment is being torn down.
  napi_threadsafe_function completion = nullptr;
  std::size_t outstanding = 0;  // JavaScript thread only; while non-zero the loop stays alive
};

namespace {

using HostHolder = std::shared_ptr<HostEnvironment>;

std::shared_ptr<HostEnvironment> hostOf(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return nullptr;
  return *static_cast<HostHolder*>(data);
}

napi_threadsafe_function completionOf(HostEnvironment& host) {
  std::lock_guard lock(host.mutex);
  return host.completion;
}

// The operation's promise is no longer being waited for.
void settled(napi_env env, HostEnvironment& host) {
  if (--host.outstanding > 0) return;
  if (napi_threadsafe_function completion = completionOf(host))
    napi_unref_threadsafe_function(env, completion);
}

// The threadsafe function's call: on the JavaScript thread, or with a null environment when
// the environment was torn down with the operation still on its way.
void completeOnJavaScriptThread(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<NativeOperation> operation(static_cast<NativeOperation*>(data));
  if (env == nullptr || operation->host->gone.load()) return;
  completeNativeOperation(env, napi_ok, *operation);
  settled(env, *operation->host);
}

// On an operation thread. The operation goes back to its JavaScript thread to settle; when its
// environment is gone there is nobody to settle it for, and it ends here.
void runQueuedOperation(NativeOperation* queued) {
  std::unique_ptr<NativeOperation> operation(queued);
  executeNativeOperation(*operation);
  const std::shared_ptr<HostEnvironment> host = operation->host;
  std::lock_guard lock(host->mutex);
  if (host->completion != nullptr &&
      napi_call_threadsafe_function(host->completion, operation.get(), napi_tsfn_nonblocking) ==
          napi_ok)
    operation.release();
}

// The environment's clean-up hook: stops its operations wherever they are (queued or running)
// and lets go of the way back, without waiting for anything.
void releaseHost(void* data) {
  std::unique_ptr<HostHolder> holder(static_cast<HostHolder*>(data));
  HostEnvironment& host = **holder;
  host.gone.store(true);
  std::lock_guard lock(host.mutex);
  host.completion = nullptr;
}

void forgetCompletion(napi_env, void* data, void*) {
  std::unique_ptr<HostHolder> holder(static_cast<HostHolder*>(data));
  std::lock_guard lock((*holder)->mutex);
  (*holder)->completion = nullptr;
}

}  // namespace

void prepareNativeRunner(napi_env env) {
  auto host = std::make_shared<HostEnvironment>();
  auto instance = std::make_unique<HostHolder>(host);
  const auto deleteInstance = [](napi_env, void* data, void*) {
    delete static_cast<HostHolder*>(data);
  };
  if (napi_set_instance_data(env, instance.get(), deleteInstance, nullptr) != napi_ok) return;
  instance.release();

  napi_value name = nullptr;
  napi_threadsafe_function completion = nullptr;
  auto finalizeData = std::make_unique<HostHolder>(host);
  if (napi_create_string_utf8(env, "tarnix:rpa:native", NAPI_AUTO_LENGTH, &name) == napi_ok &&
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalizeData.get(),
                                      forgetCompletion, nullptr, completeOnJavaScriptThread,
                                      &completion) == napi_ok) {
    finalizeData.release();
    // Only outstanding operations keep the event loop alive, as pending async work did.
    napi_unref_threadsafe_function(env, completion);
    host->completion = completion;
  }
  auto hookData = std::make_unique<HostHolder>(host);
  if (napi_add_env_cleanup_hook(env, releaseHost, hookData.get()) == napi_ok) hookData.release();
}

napi_value queueNativeOperation(napi_env env, std::int32_t timeoutMs, NativeWork work) {
  auto operation = std::make_unique<NativeOperation>();
  operation->host = hostOf(env);
  operation->budget.deadline = NativeClock::now() + std::chrono::milliseconds(timeoutMs);
  operation->budget.generation = cancellationGeneration.load(std::memory_order_seq_cst);
  if (operation->host) operation->budget.hostGone = &operation->host->gone;
  operation->work = std::move(work);

  napi_value promise = nullptr;
  if (napi_create_promise(env, &operation->deferred, &promise) != napi_ok) return nullptr;

  const napi_threadsafe_function completion =
      operation->host ? completionOf(*operation->host) : nullptr;
  if (completion == nullptr) {
    completeNativeOperation(env, napi_generic_failure, *operation);
    return promise;
  }
  HostEnvironment& host = *operation->host;
  if (host.outstanding++ == 0) napi_ref_threadsafe_function(env, completion);
  // From here on the operation thread owns the operation, unless no thread could take it.
  NativeOperation* queued = operation.release();
  if (!runOnOperationThread([queued] { runQueuedOperation(queued); })) {
    std::unique_ptr<NativeOperation> notQueued(queued);
    completeNativeOperation(env, napi_generic_failure, *notQueued);
    settled(env, host);
  }
  return promise;
}

void executeNativeOperation(NativeOperation& operation) {
  CurrentBudgetScope budgetScope(&operation.budget);
  AutoreleaseScope pool;

  if (!nativeWorkStopped()) runWork(operation);

  // Checked after the work on purpose: a result that arrives after the deadline or after a
  // cancellation is discarded, and cancellation is reported even when the deadline passed too.
  if (nativeWorkStopped()) {
    operation.resultJson.clear();
    if (cancellationGeneration.load(std::memory_order_seq_cst) != operation.budget.generation) {
      fail(operation, kCancelledCode, kCancelledMessage);
    } else {
      fail(operation, kTimeoutCode, kTimeoutMessage);
    }
  }
}

void completeNativeOperation(napi_env env, napi_status status, NativeOperation& operation) {
  if (status != napi_ok && operation.errorCode.empty()) {
    fail(operation, kExecutionCode, kNotCompletedMessage);
  }
  settle(env, operation);
}
