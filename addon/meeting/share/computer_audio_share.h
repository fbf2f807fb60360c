// The share picker's option to share the computer's sound.
#pragma once

#include <optional>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"

// The share-sound check box of the share picker: through its label, else by a hit test at
// (x + 22, y + height - 28) of a picker of at least 600 x 440 when the box there says what it
// is. `labelElement` receives the element that showed the label.
AxElement copyComputerAudioToggle(const AxElement& picker, AxElement* labelElement = nullptr);

// The check box's state: true for exactly 1, false for exactly 0, absent otherwise.
std::optional<bool> copyComputerAudioState(const AxElement& picker);

// Switches the share-sound option on unless it already is.
void enableComputerAudio(const AxElement& picker, StepResult& result);

// "enable-computer-audio".
void enableTencentMeetingComputerAudio(const ShareStepCall& call, StepResult& result);
