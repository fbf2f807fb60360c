#include "frame/runner.h"

#include <exception>
#include <memory>
#include <utility>

#include "frame/autorelease_scope.h"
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

napi_value queueNativeOperation(napi_env env, std::int32_t timeoutMs, NativeWork work) {
  auto operation = std::make_unique<NativeOperation>();
  operation->budget.deadline = NativeClock::now() + std::chrono::milliseconds(timeoutMs);
  operation->budget.generation = cancellationGeneration.load(std::memory_order_seq_cst);
  operation->work = std::move(work);

  napi_value promise = nullptr;
  if (napi_create_promise(env, &operation->deferred, &promise) != napi_ok) return nullptr;

  napi_value resourceName = nullptr;
  napi_status status = napi_create_string_utf8(env, "tarnix:rpa:native", NAPI_AUTO_LENGTH, &resourceName);
  if (status == napi_ok) {
    status = napi_create_async_work(env, nullptr, resourceName, executeNativeOperation,
                                    completeNativeOperation, operation.get(), &operation->asyncWork);
  }
  if (status == napi_ok) status = napi_queue_async_work(env, operation->asyncWork);
  // From here on completeNativeOperation owns the operation, whether Node-API calls it later
  // or we call it now because creating or queueing the work failed.
  NativeOperation* owned = operation.release();
  if (status != napi_ok) completeNativeOperation(env, status, owned);
  return promise;
}

void executeNativeOperation(napi_env, void* data) {
  auto& operation = *static_cast<NativeOperation*>(data);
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

void completeNativeOperation(napi_env env, napi_status status, void* data) {
  std::unique_ptr<NativeOperation> operation(static_cast<NativeOperation*>(data));
  if (status != napi_ok && operation->errorCode.empty()) {
    fail(*operation, kExecutionCode, kNotCompletedMessage);
  }
  settle(env, *operation);
  if (operation->asyncWork != nullptr) napi_delete_async_work(env, operation->asyncWork);
}
