// The run-time error path: an error thrown in a handler is caught where the handler is invoked,
// shown in a message box titled "Tavrek", and ends the program non-zero.

#include <gtest/gtest.h>

#include <QPushButton>

#include "rt/checked.h"
#include "ui/platform.h"

namespace {

struct Recorded {
    std::vector<QString> boxes;
    std::optional<int> status;
};

}  // namespace

TEST(RuntimeErrors, AnOverflowInAClickIsReportedAndEndsTheProgram) {
    Recorded r;
    ui::SetPlatformHooks({[&](const QString& text) { r.boxes.push_back(text); },
                          [&](int status) { r.status = status; },
                          {},
                          {}});
    QPushButton button;
    bool after = false;
    ui::OnClick(&button, [&] {
        rt::CheckedAdd<std::uint8_t>(255, 1);
        after = true;
    });
    button.click();
    ui::SetPlatformHooks({});
    EXPECT_FALSE(after);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_TRUE(r.boxes[0].contains("'6'"));
    EXPECT_TRUE(r.boxes[0].contains("Desbordamiento"));
    EXPECT_EQ(r.status, 1);
}

TEST(RuntimeErrors, OtherExceptionsDoNotCrossTheEventLoop) {
    Recorded r;
    ui::SetPlatformHooks({[&](const QString& text) { r.boxes.push_back(text); },
                          [&](int status) { r.status = status; },
                          {},
                          {}});
    ui::Invoke([] { throw std::logic_error("boom"); });
    ui::SetPlatformHooks({});
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_TRUE(r.boxes[0].contains("boom"));
    EXPECT_EQ(r.status, 1);
}
