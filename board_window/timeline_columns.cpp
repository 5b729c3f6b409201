/*
 * Reduces a port's recorded pin changes to one summary per pixel column. SummariseColumns() walks
 * the history once, carrying the last known state from column to column and merging in the changes
 * inside each. ColumnCache::Get() calls it for the columns newly completed, which it keeps, and
 * again for the open and future ones, which it works out afresh at each call.
 */
#include "board_window/timeline_columns.h"

#include <algorithm>

namespace board {
namespace {

constexpr std::uint32_t AllLines = (1u << port::LineCount) - 1;

std::uint32_t LinesOfGroups(std::uint8_t groups) {
    std::uint32_t lines = 0;
    if (groups & port::UnknownData) lines |= 0xFFu << port::LineD0;
    if (groups & port::UnknownControl) lines |= 0x1Fu << port::LineC0;  // C0-C3 and DIR
    if (groups & port::UnknownStatus) lines |= 0x1Fu << port::LineS3;
    return lines;
}

// Bits are only ever added, so a line that changes within the column ends up in both high and low.
// Lines of an unknown group go into neither.
void Add(ColumnLevels& c, const port::PortPins& pins) {
    const std::uint32_t known = AllLines & ~LinesOfGroups(pins.unknown);
    c.high |= pins.levels & known;
    c.low |= ~pins.levels & known;
    c.unknown |= pins.unknown;
    c.recorded = true;
}

}  // namespace

std::vector<ColumnLevels> SummariseColumns(const port::PinHistory& history, int port,
                                           const ColumnScale& scale, std::int64_t first, int count,
                                           std::uint64_t now) {
    std::vector<ColumnLevels> out(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || history.Empty()) return out;
    // Columns before time 0 hold nothing.
    const std::int64_t skip = std::max<std::int64_t>(0, -first);
    // With first = -3 and count = 5, three entries stay unrecorded and the walk starts at column 0
    // in out[3].
    if (skip >= count) return out;
    std::int64_t c = first + skip;
    const std::uint64_t from = scale.Start(c);
    if (from > now) return out;
    // The sample before n gives the levels already standing when the first column starts; without
    // one, columns stay unrecorded until the first change.
    std::uint64_t n = history.FirstAfter(from);
    bool have = n > history.Begin();
    port::PortPins state;
    if (have) state = history.At(n - 1).Pins(port);
    for (std::size_t i = static_cast<std::size_t>(skip); i < out.size(); ++i, ++c) {
        const std::uint64_t start = scale.Start(c);
        if (start > now) break;
        // now + 1 lets a change at exactly now count, while later ones are left out.
        const std::uint64_t end = std::min(scale.Start(c + 1), now + 1);
        ColumnLevels& column = out[i];
        // A change at the column's first microsecond replaces the state carried over.
        while (n < history.End() && history.At(n).Us() <= start) {
            state = history.At(n).Pins(port);
            have = true;
            ++n;
        }
        if (have) Add(column, state);
        while (n < history.End() && history.At(n).Us() < end) {
            state = history.At(n).Pins(port);
            have = true;
            Add(column, state);
            ++n;
        }
    }
    return out;
}

const std::vector<ColumnLevels>& ColumnCache::Get(const port::PinHistory& history, int port,
                                                  const ColumnScale& scale, std::int64_t first,
                                                  int count, std::uint64_t now) {
    // Kept columns are reusable only if the new range starts within them or right at their end; a
    // gap or a move to the left starts afresh. The history itself is not compared, so another
    // history needs Clear() first.
    if (port != port_ || !(scale == scale_) || first < keptFrom_ ||
        first > keptFrom_ + static_cast<std::int64_t>(kept_.size())) {
        port_ = port;
        scale_ = scale;
        kept_.clear();
        keptFrom_ = first;
    }
    // Drop what has scrolled out on the left.
    const std::int64_t gone = first - keptFrom_;
    if (gone > 0) {
        kept_.erase(kept_.begin(), kept_.begin() + gone);
        keptFrom_ = first;
    }
    // Columns that end by `now` are complete: add those not kept yet.
    const std::int64_t last = first + count;  // one past the last wanted
    // (Start(c + 1) <= now exactly when c + 1 <= ColumnOf(now).)
    const std::int64_t complete = std::clamp(scale.ColumnOf(now), first, last);
    const std::int64_t keptTo = keptFrom_ + static_cast<std::int64_t>(kept_.size());
    // With first = 100, count = 50 and now in column 140, columns 100-139 are kept and 140-149
    // summarised below. With first = 102 and now in 142, two are dropped and only 140 and 141
    // added.
    if (complete > keptTo) {
        const std::vector<ColumnLevels> more = SummariseColumns(
            history, port, scale, keptTo, static_cast<int>(complete - keptTo), now);
        kept_.insert(kept_.end(), more.begin(), more.end());
    }
    // More columns may be kept than are wanted when count has shrunk.
    out_.assign(kept_.begin(), kept_.begin() + std::min<std::int64_t>(
                                                   count, static_cast<std::int64_t>(kept_.size())));
    const std::int64_t rest = count - static_cast<std::int64_t>(out_.size());
    if (rest > 0) {
        const std::vector<ColumnLevels> open =
            SummariseColumns(history, port, scale, first + static_cast<std::int64_t>(out_.size()),
                             static_cast<int>(rest), now);
        out_.insert(out_.end(), open.begin(), open.end());
    }
    // The reference is to a member that the next call overwrites.
    return out_;
}

}  // namespace board
