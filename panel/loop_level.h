#pragma once
// Run loops nest: a loop started from inside another loop's event pump runs to its end inside
// that pump call, one more handler on the thread's stack. LoopLevel counts those levels and caps
// them, so that a burst of start clicks cannot exhaust the stack. The count belongs to the
// thread, not to a window: it is the thread's stack that it protects.

namespace panel {

// The deepest nesting of run loops, of all kinds together. The stack cost of one level (the
// loop handler, the event pump and Qt's delivery of the click) is a few kilobytes, so 200 levels
// stay far below the thread's stack.
inline constexpr int MaxLoopDepth = 200;

// One level of run loop, held for the whole of a loop handler. A start click that would go beyond
// MaxLoopDepth gets a beep and no level: the handler must then return at once, changing nothing.
class LoopLevel {
  public:
    LoopLevel();
    ~LoopLevel();
    LoopLevel(const LoopLevel&) = delete;
    LoopLevel& operator=(const LoopLevel&) = delete;

    // False when the cap refused the level.
    explicit operator bool() const { return admitted_; }

    // Run loops now on the thread's stack.
    static int Depth();

  private:
    bool admitted_;
};

}  // namespace panel
