#pragma once
// What the timeline draws in each pixel column: for one port, which lines were high and which
// were low at some moment of the column's time, so a pulse shorter than a column still shows
// (as a line that was both). Plain C++: the drawing reads it, the tests check it.
//
// Column c of a scale of `span` microseconds over `columns` columns covers the times t with
// ColumnOf(t) == c, i.e. [Start(c), Start(c + 1)). Columns are numbered from time 0, so a column
// keeps its number as the strip scrolls, and a column that is wholly in the past never changes:
// those are kept and only the newest are looked at again at each frame.

#include <cstdint>
#include <vector>

#include "record/pin_history.h"

namespace board {

struct ColumnLevels {
    std::uint32_t high = 0;    // lines high at some moment of the column
    std::uint32_t low = 0;     // lines low at some moment of the column
    std::uint8_t unknown = 0;  // groups unknown at some moment of the column
    bool recorded = false;     // false: no sample covers any of it (before the history, future)

    bool operator==(const ColumnLevels&) const = default;
};

class ColumnScale {
  public:
    ColumnScale(std::uint64_t spanUs, int columns) : span_(spanUs), columns_(columns) {}
    std::int64_t ColumnOf(std::uint64_t us) const {
        return static_cast<std::int64_t>(us * static_cast<std::uint64_t>(columns_) / span_);
    }
    // The first microsecond of a column (0 for columns before time 0).
    std::uint64_t Start(std::int64_t column) const {
        if (column <= 0) return 0;
        const std::uint64_t c = static_cast<std::uint64_t>(column);
        return (c * span_ + static_cast<std::uint64_t>(columns_) - 1) /
               static_cast<std::uint64_t>(columns_);
    }
    std::uint64_t Span() const { return span_; }
    int Columns() const { return columns_; }
    bool operator==(const ColumnScale&) const = default;

  private:
    std::uint64_t span_;
    int columns_;
};

// The levels of columns [first, first + count) of one port, from the history as it is at time
// `now` (nothing of the future). Columns before 0 are not recorded.
std::vector<ColumnLevels> SummariseColumns(const port::PinHistory& history, int port,
                                           const ColumnScale& scale, std::int64_t first, int count,
                                           std::uint64_t now);

// The same, remembering the columns that lie wholly in the past, so that a strip scrolling in
// real time looks only at the few new ones each frame.
class ColumnCache {
  public:
    const std::vector<ColumnLevels>& Get(const port::PinHistory& history, int port,
                                         const ColumnScale& scale, std::int64_t first, int count,
                                         std::uint64_t now);
    void Clear() { kept_.clear(); }

  private:
    int port_ = -1;
    ColumnScale scale_{1, 1};
    std::int64_t keptFrom_ = 0;       // column number of kept_[0]
    std::vector<ColumnLevels> kept_;  // complete columns from keptFrom_ on
    std::vector<ColumnLevels> out_;
};

}  // namespace board
