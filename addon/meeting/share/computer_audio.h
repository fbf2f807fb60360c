// The meeting client's computer audio: answering the prompt that asks how to connect the
// meeting audio with the computer-audio choice, and switching on the share picker's option to
// share the computer's sound. The prompt is recognised from a complete read of every window;
// an incomplete or ambiguous picture gets no input.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "meeting/common/step_result.h"
#include "platform/ax_types.h"

inline constexpr std::string_view kComputerAudioPromptTitle = "请选择会议音频的接入方式";
inline constexpr std::string_view kComputerAudioPromptWidget = "PstnInMeetingAudioConcentLocalWidget";
inline constexpr std::string_view kComputerAudioChoice = "使用电脑音频";
inline constexpr std::string_view kComputerAudioTab = "电脑音频";

// The single prompt window of a readable picture, or null. `readable` receives the verdict;
// the diagnostics receive what was read and the first read failure.
AxElement copyTencentMeetingComputerAudioPromptWindow(const AxElement& application, bool& readable,
                                                      nlohmann::ordered_json& diagnostics);

AxElement copyTencentMeetingComputerAudioButton(const AxElement& prompt);
AxElement copyTencentMeetingComputerAudioTab(const AxElement& prompt);

// "connect-meeting-computer-audio".
void connectTencentMeetingComputerAudio(const AxElement& application, StepResult& result);

// The share-sound check box of the share picker: through its label, else by a hit test at
// (x + 22, y + height - 28) of a picker of at least 600 x 440 when the box there says what it
// is. `labelElement` receives the element that showed the label.
AxElement copyComputerAudioToggle(const AxElement& picker, AxElement* labelElement = nullptr);

// The check box's state: true for exactly 1, false for exactly 0, absent otherwise.
std::optional<bool> copyComputerAudioState(const AxElement& picker);

// Switches the share-sound option on unless it already is.
void enableComputerAudio(const AxElement& picker, StepResult& result);

// "enable-computer-audio".
void enableTencentMeetingComputerAudio(const AxElement& application, StepResult& result);
