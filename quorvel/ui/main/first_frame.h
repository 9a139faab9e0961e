#pragma once

#include <functional>

class QWidget;

namespace quorvel {

/// Calls `callback` once, from the event loop, after the top-level `window` has painted its first frame.
void afterFirstFrame(QWidget *window, std::function<void()> callback);

} // namespace quorvel
