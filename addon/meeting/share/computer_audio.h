// The meeting client's computer audio: answering the prompt that asks how to connect the
// meeting audio with the computer-audio choice (the share picker's sound option is in
// computer_audio_share). The prompt is recognised from a complete read of every window;
// an incomplete or ambiguous picture gets no input.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "meeting/common/share_step.h"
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
void connectTencentMeetingComputerAudio(const ShareStepCall& call, StepResult& result);
