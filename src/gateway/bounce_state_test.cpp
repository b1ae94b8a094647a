#include "gateway/bounce_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

constexpr std::int64_t kDay = kSecondsPerDay;
constexpr std::int64_t kNow = 20000 * kDay + 3600;  // an hour into day 20000

BounceRules rules(std::int64_t now = kNow) { return BounceRules{3, 30, now}; }

class BounceStateFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = scratch_.path() + "/GATEWAY.BNC"; }
  void put(const std::string& text) { std::ofstream(path_) << text; }
  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  BounceState load(std::int64_t now = kNow) {
    BounceState state;
    Error error;
    EXPECT_TRUE(load_bounce_state(path_, rules(now), state, &error)) << error.text;
    return state;
  }

  quorimal_test::ScratchDir scratch_;
  std::string path_;
};

// Distinct days count, one a day; the third sends the probe, and after it
// more failures change nothing. A restart from the file sees the same.
TEST_F(BounceStateFile, TheThirdDistinctDayMakesTheProbeDue) {
  BounceState state;
  EXPECT_EQ(mark_bounce(state, "FANS", "ann@example.org", rules()), Mark::kCounted);
  EXPECT_EQ(mark_bounce(state, "fans", "ANN@example.org", rules()), Mark::kCounted);
  EXPECT_EQ(mark_bounce(state, "FANS", "ann@example.org", rules(kNow + kDay)), Mark::kCounted);
  EXPECT_EQ(mark_bounce(state, "FANS", "ann@example.org", rules(kNow + 2 * kDay)), Mark::kProbeDue);
  EXPECT_EQ(mark_bounce(state, "BIRDERS", "ann@example.org", rules()), Mark::kCounted);
  find_bounce_entry(state, "FANS", "ann@example.org")->probe_time = kNow + 2 * kDay;
  ASSERT_TRUE(save_bounce_state(path_, state, nullptr));
  EXPECT_EQ(text(), "FANS ann@example.org " + std::to_string(kNow + 2 * kDay) +
                        " 20000,20001,20002\nBIRDERS ann@example.org 0 20000\n");
  BounceState again = load(kNow + 2 * kDay);
  EXPECT_EQ(mark_bounce(again, "FANS", "ann@example.org", rules(kNow + 3 * kDay)),
            Mark::kProbePending);
  EXPECT_EQ(access((path_ + ".new").c_str(), F_OK), -1);
}

// What the window no longer holds goes at reading: old days, an entry with
// none left, and an entry whose probe has not bounced within the window.
// Lines that do not parse go too.
TEST_F(BounceStateFile, ReadingDropsWhatTheWindowNoLongerHolds) {
  put("FANS ann@example.org 0 19960,19999\n"
      "FANS bob@example.org 0 19960\n"
      "FANS cat@example.org " +
      std::to_string(kNow - 30 * kDay) +
      " 19990\n"
      "FANS dan@example.org " +
      std::to_string(kNow - 29 * kDay) +
      " 19970\n"
      "FANS eve@example.org 0 twenty\n"
      "FANS fay example.org 0 20000\n"
      "FANS/.. gus@example.org 0 20000\n"
      "FANS ann@example.org 0 20000\n"
      "FANS hal@example.org 0 20000");
  const BounceState state = load();
  ASSERT_EQ(state.entries.size(), 3u);
  EXPECT_EQ(state.entries[0].address, "ann@example.org");
  EXPECT_EQ(state.entries[0].days, std::vector<std::int64_t>{19999});
  EXPECT_EQ(state.entries[1].address, "dan@example.org");
  EXPECT_TRUE(state.entries[1].days.empty());
  EXPECT_EQ(state.entries[2].address, "hal@example.org");
}

// A full table makes room by the entry whose last failure is oldest among
// those without a probe out; when every entry has its probe out, the new
// failure is not kept, and no probe is taken back.
TEST_F(BounceStateFile, AFullTableNeverGivesUpAProbeOut) {
  BounceState state;
  for (std::size_t i = 0; i < kMaxBounceEntries; ++i) {
    state.entries.push_back({"FANS",
                             "m" + std::to_string(i) + "@example.org",
                             i == 0 ? 0 : kNow,
                             {20000 - static_cast<std::int64_t>(i % 7)}});
  }
  state.entries[1].probe_time = 0;
  state.entries[1].days = {19990};
  EXPECT_EQ(mark_bounce(state, "FANS", "new@example.org", rules()), Mark::kCounted);
  EXPECT_EQ(state.entries.size(), kMaxBounceEntries);
  EXPECT_EQ(find_bounce_entry(state, "FANS", "m1@example.org"), nullptr);
  EXPECT_NE(find_bounce_entry(state, "FANS", "m0@example.org"), nullptr);

  EXPECT_EQ(mark_bounce(state, "FANS", "other@example.org", rules()), Mark::kCounted);
  EXPECT_EQ(find_bounce_entry(state, "FANS", "m0@example.org"), nullptr);
  for (BounceEntry& entry : state.entries) entry.probe_time = kNow;
  EXPECT_EQ(mark_bounce(state, "FANS", "third@example.org", rules()), Mark::kNoRoom);
  EXPECT_EQ(find_bounce_entry(state, "FANS", "third@example.org"), nullptr);

  ASSERT_TRUE(save_bounce_state(path_, state, nullptr));
  EXPECT_EQ(load().entries.size(), kMaxBounceEntries);
}

// A state that cannot be read is an error, never an empty state that a save
// would then write over the marks.
TEST_F(BounceStateFile, AStateThatCannotBeReadIsAnError) {
  put(std::string(kMaxBounceEntries * 700, 'x'));
  BounceState state;
  Error error;
  EXPECT_FALSE(load_bounce_state(path_, rules(), state, &error));
  EXPECT_EQ(error.number, EFBIG);
}

}  // namespace
}  // namespace quorimal::gateway
