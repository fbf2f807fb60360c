// Synthetic events are global: the window server does not keep two operations' gestures apart,
// and a second button-down while the first is held is a drag or a double-click, not a click.
// So every gesture (its checks and all its events) is posted in one process-wide turn, and
// gestures take turns in the order they asked.
#pragma once

// Holds the input turn for the enclosing scope. Waiting for it is a wait of the operation:
// it ends once the operation stops (deadline, cancellation, host gone), `held` false then and
// nothing may be posted. A thread that already holds the turn holds it again at once, so a
// gesture made of smaller ones stays one gesture.
struct InputTurn {
  InputTurn();
  ~InputTurn();
  InputTurn(const InputTurn&) = delete;
  InputTurn& operator=(const InputTurn&) = delete;

  bool held = false;
};
