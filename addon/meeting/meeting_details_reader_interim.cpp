// INTERIM body: answers with an honest failure ("STEP_NOT_AVAILABLE") and touches nothing until
// the details reader lands and replaces this file.
#include "meeting/meeting_details_reader.h"

void readTencentMeetingDetailsIdentity(const AxElement&, const RunningApplication&,
                                       StepResult& result) {
  setStepFailure(result, "STEP_NOT_AVAILABLE", "该共享步骤暂不可用，未执行任何操作");
}
