/*
 * Tests the small helpers over the operating system: bounded memory and text functions, processor
 * numbering and thread affinity, clocks, text conversions and reads from a byte view. Processors
 * and clocks come from a simulated machine, which a test boots first and can tell to fail a
 * certain call. Many cases check what is left in the destination or the thread's affinity after a
 * refusal, and not just the status returned.
 */
#include <gmock/gmock.h>

#include <array>

#include "Bits.h"
#include "OsMemory.h"
#include "OsProcessors.h"
#include "OsTime.h"
#include "Simulator.h"
#include "Text.h"

namespace {

using testing::ElementsAre;

// Only the top bit is set, which is what the lowest signed 64-bit number becomes when it is passed
// as a size.
constexpr uint64_t kNegativeSize = uint64_t{1} << 63;

sys::GroupAffinity CurrentAffinity() {
  sys::GroupAffinity affinity;
  EXPECT_EQ(sys::GetThreadAffinity(affinity), sys::kOk);
  return affinity;
}

int Format(char* buffer, uint32_t size, const char* format, ...) TORVIK_PRINTF(3, 4);
int Format(char* buffer, uint32_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = osVsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

TEST(OsMemory, FillNeverLeavesTheDestination) {
  std::array<uint8_t, 4> bytes{};
  EXPECT_EQ(osMemSet(nullptr, 4, 1, 1), STATUS_NULL_POINTER);
  EXPECT_EQ(osMemSet(bytes.data(), kNegativeSize, 1, 1), STATUS_INVALID_PARAMETER);
  EXPECT_THAT(bytes, ElementsAre(0, 0, 0, 0));
  // The call is refused, yet the three bytes that do fit are filled with 7. The 7 that remains
  // after the next call is the proof, and the last byte stays 0.
  EXPECT_EQ(osMemSet(bytes.data(), 3, 7, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(osMemSet(bytes.data(), 3, 9, 2), STATUS_SUCCESS);
  EXPECT_THAT(bytes, ElementsAre(9, 9, 7, 0));
}

TEST(OsMemory, CopyOverlapsOrZeroesTheDestination) {
  std::array<uint8_t, 4> bytes{1, 2, 3, 4};
  // A count of zero succeeds before either pointer is looked at.
  EXPECT_EQ(osMemCpy(nullptr, 4, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(osMemCpy(nullptr, 4, bytes.data(), 1), STATUS_NULL_POINTER);
  EXPECT_EQ(osMemCpy(bytes.data(), kNegativeSize, "x", 1), STATUS_INVALID_PARAMETER);
  // Source and destination overlap by two bytes. Copying byte by byte from the front would spread
  // the first one and give 1, 1, 1, 1.
  EXPECT_EQ(osMemCpy(&bytes[1], 3, bytes.data(), 3), STATUS_SUCCESS);
  EXPECT_THAT(bytes, ElementsAre(1, 1, 2, 3));
  EXPECT_EQ(osMemCpy(bytes.data(), 1, nullptr, 1), STATUS_NULL_POINTER);
  // A copy that does not fit writes none of the source but zeroes the destination, here the one
  // byte at index 2. The null source above did the same to index 0.
  EXPECT_EQ(osMemCpy(&bytes[2], 1, "xy", 2), STATUS_INVALID_PARAMETER);
  EXPECT_THAT(bytes, ElementsAre(0, 1, 0, 3));
}

TEST(OsMemory, TextsAreCutAndTerminated) {
  char text[5] = "....";
  EXPECT_STREQ(osStrNCpy(text, "abcdef", 3), "abc");
  EXPECT_STREQ(osStrNCpy(text, nullptr, 3), "abc");
  EXPECT_STREQ(osStrNCpy(text, "x", 0), "");
  EXPECT_EQ(Format(text, sizeof(text), "%d", 1234), 4);
  // Five digits and the terminator need six bytes: the text is cut to four digits, still
  // terminated, and the result is -1 instead of a length.
  EXPECT_EQ(Format(text, sizeof(text), "%d", 98765), -1);
  EXPECT_STREQ(text, "9876");
  EXPECT_EQ(osAtoi(" -12x"), -12);
  // The number is 2^32 + 1. It is held at the largest int, where wrapping round would give 1.
  EXPECT_EQ(osAtoi("4294967297"), INT32_MAX);
}

TEST(OsProcessors, NumbersRunOnAcrossGroups) {
  sim::Boot(sim::MakeMachine({.cores = {{.count = 96}}}));
  osInitProcessorGroupTable();
  sys::GroupAffinity affinity;
  EXPECT_EQ(osGetProcessorGroupAffinity(63, &affinity), STATUS_SUCCESS);
  EXPECT_EQ(osGetProcessorGroupAffinity(96, &affinity), STATUS_FAILURE);
  EXPECT_EQ(affinity, (sys::GroupAffinity{Bit(63), 0}));

  // A group holds 64 processors, so number 70 is bit 6 of group 1. Neither refused call after it
  // may move the thread from there.
  EXPECT_EQ(BindContext(70), STATUS_SUCCESS);
  EXPECT_EQ(sim::ElapsedMilliseconds(), 1U);
  EXPECT_EQ(BindContext(96), STATUS_FAILURE);
  sim::Fail(sim::Call::SetThreadAffinity, {.times = 1});
  EXPECT_EQ(BindContext(3), STATUS_FAILURE);
  EXPECT_EQ(CurrentAffinity(), (sys::GroupAffinity{Bit(6), 1}));
}

TEST(OsProcessors, AFailedCountIsNotRemembered) {
  sim::Boot(sim::MakeMachine({.cores = {{.count = 96}}}));
  // Only the first count fails, so the lookup below succeeds only if the count is taken again.
  sim::Fail(sim::Call::ActiveProcessorCount, {.times = 1});
  osInitProcessorGroupTable();
  sys::GroupAffinity affinity;
  EXPECT_EQ(osGetProcessorGroupAffinity(2, &affinity), STATUS_SUCCESS);
  EXPECT_EQ(affinity, (sys::GroupAffinity{Bit(2), 0}));
}

TEST(OsProcessors, AScopeMovesTheThreadOnlyIfItCanComeBack) {
  sim::Boot(sim::MakeMachine({.cores = {{.count = 8}}}));
  osInitProcessorGroupTable();
  {
    const AffinityScope scope;
    EXPECT_EQ(scope.Bind(7), STATUS_SUCCESS);
    EXPECT_EQ(CurrentAffinity().mask, 0x80U);
  }
  sim::Fail(sim::Call::GetThreadAffinity, {.times = 1});
  // The scope could not read the affinity it would have to restore, so Bind refuses and the thread
  // keeps all eight processors.
  EXPECT_EQ(AffinityScope().Bind(7), STATUS_FAILURE);
  EXPECT_EQ(CurrentAffinity().mask, 0xFFU);
}

TEST(OsTime, ReadsTheClocksAndPassesTheirErrorsUp) {
  sim::Boot({});
  sim::AdvanceClock(250);
  uint64_t now = 0;
  EXPECT_EQ(osGetCurrentTimeInMilliSec(&now), STATUS_SUCCESS);
  sim::Fail(sim::Call::ReadPerformanceCounter, {.error = 87});
  EXPECT_EQ(osGetCurrentTimeInMilliSec(&now), 87U);
  sim::Fail(sim::Call::ReadPerformanceCounter, {.error = 1});
  EXPECT_EQ(osGetCurrentTimeInMilliSec(&now), STATUS_FAILURE);
  // The clock starts at 5000 and was moved by 250; both failed readings left the value alone.
  EXPECT_EQ(now, 5250U);

  osLocalTime_t time{};
  EXPECT_EQ(osGetLocalTime(&time), STATUS_SUCCESS);
  const auto bytes = BytesOf(time);
  // The bytes are compared in memory order, which fixes the layout: seven bytes without padding,
  // the year with its low byte first.
  EXPECT_THAT(std::vector(bytes.begin(), bytes.end()), ElementsAre(7, 6, 5, 3, 2026 % 256, 2026 / 256, 4));
}

TEST(Text, Conversions) {
  EXPECT_EQ(FormatFixed(-12.5), "-12.500000");
  // A sign, 309 digits, the point and six decimals.
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::max()).size(), 1U + 309 + 1 + 6);
  EXPECT_EQ(FormatHex(0xFEDC'0000'0000'00A0), "fedc0000000000a0");
  EXPECT_EQ(ToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A high surrogate at the end, one before an ordinary letter, and a low surrogate with no high
  // one before it.
  for (const std::u16string& broken : {std::u16string{0xD83D}, {0xD83D, u'a'}, {0xDE00, 0xDE00}}) {
    EXPECT_EQ(ToUtf8(broken), std::nullopt);
  }
}

TEST(ByteView, ReadsOnlyWhatWasDelivered) {
  const std::array<uint8_t, 6> bytes{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ByteView(bytes, 5).Read<uint32_t>(1), 0x05040302U);
  // The sixth byte exists in the array, but only five were delivered, and offset 2 needs bytes 2
  // to 5.
  EXPECT_EQ(ByteView(bytes, 5).Read<uint32_t>(2), std::nullopt);
  EXPECT_EQ(ByteView(bytes, 100).Read<uint8_t>(6), std::nullopt);
  // Adding the two bytes to this offset would wrap round to 1 and seem to fit.
  EXPECT_EQ(ByteView(bytes).Read<uint16_t>(SIZE_MAX), std::nullopt);
}

}  // namespace
