// The contract between the hub controller and the window: the controller
// hands over whole screen states (HubView) and receives the user's button
// presses (Action) through a one-slot queue that never blocks the window.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hub/changelog.h"
#include "update/ui.h"

namespace hub {

enum Action : int { ActionPlay = 1, ActionUpdate = 2, ActionClose = 3 };

enum Tone : int { ToneNeutral = 0, ToneAvailable = 1, ToneOK = 2, ToneError = 3 };

// Shared between both sides after Show; neither changes its entries.
using Changelog = std::shared_ptr<const std::vector<ChangeEntry>>;

struct HubView {
  std::string Installed;  // installed version; empty when not installed
  std::string Status;
  hub::Tone Tone = ToneNeutral;
  bool Busy = false;        // an update runs: progress shown, no second button
  std::string UpdateLabel;  // "Install", "Update", "Repair", "Retry"; empty: none
  bool CanPlay = false;
  hub::Changelog Changelog;  // prepared release notes; null means none
  std::string Note;          // shown in the notes panel instead of entries
};

// A queue holding at most one action. The window sends without waiting (a
// value sent while another is pending is dropped); the controller receives.
class ActionQueue {
 public:
  // False when the slot was full and the action was dropped.
  bool TrySend(Action a);
  Action Receive();
  // Receive, or nothing once `timeout` passes.
  std::optional<Action> ReceiveFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Action> slot_;
};

// Everything a UI does, plus the screen state and the user's actions.
class Hub : public update::UI {
 public:
  // The same queue every time.
  virtual ActionQueue& Actions() = 0;
  // Replaces the whole screen state.
  virtual void Show(HubView view) = 0;
};

}  // namespace hub
