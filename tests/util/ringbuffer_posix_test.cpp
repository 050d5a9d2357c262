// A producer of a shared buffer held at a known point between its
// reservation and its commit: in the middle of copying its run in, at a page
// the test keeps unreadable (qxtest::FaultGate).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "ringbuffer.h"
#include "support/faultgate.h"

namespace {

// The other producers' runs are reserved and answered at once while one
// producer is held; the consumer sees nothing behind the held run until it is
// committed, and then everything in reservation order.
TEST(RingBufferTest, ProducerStoppedBetweenReservationAndCommitHoldsBackNoOtherProducer) {
  qxtest::FaultGate gate(0x5A);
  ASSERT_TRUE(gate.Ready());
  CQxRingBuffer rb;
  ASSERT_TRUE(rb.InitShared(4096, 8));
  const std::uint64_t first = 0x1111111111111111u;
  ASSERT_TRUE(rb.WriteShared(&first, sizeof first));

  // The held run: an 8-byte head from the stack, then 100 bytes read from the
  // gate's page, which stops the copy after the head is in place.
  const std::uint64_t head = 0x2222222222222222u;
  constexpr std::int32_t kBody = 100;
  std::atomic<bool> heldAnswered{false};
  std::thread held([&] {
    const CQxRingBuffer::SPiece pieces[] = {{&head, 8}, {gate.Bytes(), kBody}};
    EXPECT_TRUE(rb.WriteShared(pieces, 2));
    heldAnswered.store(true);
  });
  const bool isHeld = gate.WaitUntilHeld();
  EXPECT_TRUE(isHeld) << "the producer never reached the gate";

  // Another producer's three runs are answered at once, but stay behind the
  // held one. If they waited for it, the test fails after 10 s and the gate
  // lets the held producer go on, so nothing is left blocked.
  std::atomic<int> answered{0};
  std::thread other([&] {
    for (std::uint64_t n = 0; n < 3; ++n) {
      const std::uint64_t small = 0xABCD000000000000u | n;
      if (rb.WriteShared(&small, sizeof small)) answered.fetch_add(1);
    }
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answered.load() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answered.load(), 3) << "another producer waited for the held one";
  EXPECT_FALSE(heldAnswered.load()) << "the held producer was not held";
  EXPECT_EQ(rb.Peek().Size(), 8) << "bytes behind the held run became readable";

  gate.Open();
  held.join();
  other.join();
  // The first run, the held one, then the three small ones, in that order.
  std::vector<unsigned char> got(8 + 8 + kBody + 3 * 8);
  ASSERT_TRUE(rb.Read(got.data(), static_cast<std::int32_t>(got.size())));
  std::uint64_t word = 0;
  std::memcpy(&word, &got[0], 8);
  EXPECT_EQ(word, first);
  std::memcpy(&word, &got[8], 8);
  EXPECT_EQ(word, head);
  for (std::int32_t i = 0; i < kBody; ++i) ASSERT_EQ(got[16 + i], 0x5A) << "byte " << i;
  for (std::uint64_t n = 0; n < 3; ++n) {
    std::memcpy(&word, &got[16 + kBody + 8 * n], 8);
    EXPECT_EQ(word, 0xABCD000000000000u | n);
  }
}

}  // namespace
