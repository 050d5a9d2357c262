#include "ringbuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/poll.h"


namespace {

enum class Op { kWrite, kRead, kSkip };

// One call on the buffer. For kWrite `bytes` is the run written; for kRead it
// is the run expected back (its size is the length asked for) unless `length`
// is set; for kSkip only `length` counts.
struct Step {
  Op op;
  std::string bytes;
  bool ok;
  std::int32_t length = -2;  // -2: take the length from `bytes`
};

struct Case {
  const char* what;
  std::int32_t start;  // both offsets are placed here before the steps
  std::vector<Step> steps;
  std::int32_t readAfter;
  std::int32_t writeAfter;
  std::vector<std::pair<int, char>> storage;  // offset and byte expected there
};

// The two ways a producer appends, each on a buffer set up its own way: a
// run in one piece, into storage the buffer allocated (Init), and the same
// run gathered from up to three pieces, into storage the test owns (Attach).
// They must answer and append exactly alike.
enum class Producer { kWhole, kPieces };

const char* Name(Producer producer) {
  return producer == Producer::kWhole ? "whole runs, own storage" : "pieces, attached storage";
}

bool Append(CQxRingBuffer& rb, Producer producer, const void* src, std::int32_t length) {
  if (producer == Producer::kWhole || length <= 1) return rb.Write(src, length);
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  const std::int32_t middle = 1 + (length - 1) / 2;
  const CQxRingBuffer::SPiece pieces[] = {
      {bytes, 1}, {bytes + 1, middle - 1}, {bytes + middle, length - middle}};
  return rb.Write(pieces, 3);
}

bool InitFor(CQxRingBuffer& rb, Producer producer, std::int32_t capacity) {
  if (producer == Producer::kWhole) return rb.Init(capacity);
  static unsigned char storage[4096];
  return capacity <= static_cast<std::int32_t>(sizeof storage) && rb.Attach(storage, capacity);
}

// Moves both offsets of an empty capacity-8 buffer to `offset` by writing
// and reading filler bytes.
void PlaceAt(CQxRingBuffer& rb, Producer producer, std::int32_t offset) {
  const std::string filler(static_cast<std::size_t>(offset), '.');
  std::string sink(filler.size(), '\0');
  ASSERT_TRUE(Append(rb, producer, filler.data(), offset));
  ASSERT_TRUE(rb.Read(&sink[0], offset));
  ASSERT_EQ(rb.ReadOffset(), offset);
  ASSERT_EQ(rb.WriteOffset(), offset);
}

TEST(RingBufferTest, CapacityEightCases) {
  const std::vector<Case> cases = {
      {"empty buffer takes 7 bytes, then refuses 1 more (one byte stays free)",
       0,
       {{Op::kWrite, "abcdefg", true}, {Op::kWrite, "x", false}},
       0,
       7,
       {{0, 'a'}, {6, 'g'}}},
      {"a run of the whole capacity is refused by an empty buffer",
       0,
       {{Op::kWrite, "abcdefgh", false}, {Op::kRead, "", false, 1}},
       0,
       0,
       {}},
      {"run crossing the end wraps to the start and reads back in order",
       6,
       {{Op::kWrite, "ABCD", true}, {Op::kRead, "ABCD", true}, {Op::kRead, "", false, 1}},
       2,
       2,
       {{6, 'A'}, {7, 'B'}, {0, 'C'}, {1, 'D'}}},
      {"run ending exactly at the end leaves the write offset at the start",
       4,
       {{Op::kWrite, "WXYZ", true}},
       4,
       0,
       {{4, 'W'}, {7, 'Z'}}},
      {"read ending exactly at the end leaves the read offset at the start",
       4,
       {{Op::kWrite, "WXYZ", true}, {Op::kRead, "WXYZ", true}},
       0,
       0,
       {}},
      {"full buffer after a wrap: 7 bytes from offset 6, then nothing more",
       6,
       {{Op::kWrite, "1234567", true}, {Op::kWrite, "8", false}, {Op::kRead, "1234567", true}},
       5,
       5,
       {{6, '1'}, {7, '2'}, {0, '3'}, {4, '7'}}},
      {"read of more than is stored fails and removes nothing",
       0,
       {{Op::kWrite, "abc", true}, {Op::kRead, "", false, 4}, {Op::kRead, "abc", true}},
       3,
       3,
       {}},
      {"skip of more than is stored does nothing",
       0,
       {{Op::kWrite, "abc", true}, {Op::kSkip, "", true, 4}, {Op::kRead, "abc", true}},
       3,
       3,
       {}},
      {"skip across the end wraps the read offset",
       6,
       {{Op::kWrite, "ABCD", true}, {Op::kSkip, "", true, 3}, {Op::kRead, "D", true}},
       2,
       2,
       {}},
      {"skip to exactly the end leaves the read offset at the start",
       5,
       {{Op::kWrite, "ABCD", true}, {Op::kSkip, "", true, 3}, {Op::kRead, "D", true}},
       1,
       1,
       {}},
      {"zero-length runs answer true and change nothing, also when full",
       5,
       {{Op::kWrite, "", true},
        {Op::kRead, "", true},
        {Op::kSkip, "", true, 0},
        {Op::kWrite, "1234567", true},
        {Op::kWrite, "", true},
        {Op::kRead, "", true}},
       5,
       4,
       {}},
      {"negative lengths are refused and change nothing",
       3,
       {{Op::kWrite, "ab", true},
        {Op::kWrite, "", false, -1},
        {Op::kRead, "", false, -1},
        {Op::kSkip, "", true, -1},
        {Op::kRead, "ab", true}},
       5,
       5,
       {}},
  };

  for (const Producer producer : {Producer::kWhole, Producer::kPieces}) {
    SCOPED_TRACE(Name(producer));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      CQxRingBuffer rb;
      ASSERT_TRUE(InitFor(rb, producer, 8));
      ASSERT_EQ(rb.Capacity(), 8);
      PlaceAt(rb, producer, c.start);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const std::int32_t length =
            s.length == -2 ? static_cast<std::int32_t>(s.bytes.size()) : s.length;
        switch (s.op) {
          case Op::kWrite:
            EXPECT_EQ(Append(rb, producer, s.bytes.data(), length), s.ok);
            break;
          case Op::kRead: {
            std::string out(16, '?');
            EXPECT_EQ(rb.Read(&out[0], length), s.ok);
            if (s.ok) {
              EXPECT_EQ(out.substr(0, s.bytes.size()), s.bytes);
            } else {
              EXPECT_EQ(out, std::string(16, '?')) << "a refused read wrote to its destination";
            }
            break;
          }
          case Op::kSkip:
            rb.Skip(length);
            break;
        }
      }
      EXPECT_EQ(rb.ReadOffset(), c.readAfter);
      EXPECT_EQ(rb.WriteOffset(), c.writeAfter);
      for (const auto& at : c.storage) {
        EXPECT_EQ(static_cast<char>(rb.Storage()[at.first]), at.second) << "offset " << at.first;
      }
    }
  }
}

TEST(RingBufferTest, ProducersLastLookAtTheRoomHoldsAcrossManyLaps) {
  // Runs of every length from 1 to 7 go round a capacity-8 buffer thousands
  // of times, each read back at once or after a second run: the room the
  // producer keeps seeing between its looks at the read offset is never more
  // than there is, and never less once it looks again.
  for (const Producer producer : {Producer::kWhole, Producer::kPieces}) {
    SCOPED_TRACE(Name(producer));
    CQxRingBuffer rb;
    ASSERT_TRUE(InitFor(rb, producer, 8));
    std::int32_t stored = 0;
    std::string queued;
    for (int k = 0; k < 20000; ++k) {
      const std::int32_t n = 1 + k % 7;
      const std::string run(static_cast<std::size_t>(n), static_cast<char>('a' + k % 26));
      const bool fits = n <= 7 - stored;
      ASSERT_EQ(Append(rb, producer, run.data(), n), fits) << "run " << k;
      if (fits) {
        queued += run;
        stored += n;
      }
      if (k % 3 != 0) {
        std::string out(queued.size(), '?');
        ASSERT_TRUE(rb.Read(&out[0], stored));
        ASSERT_EQ(out, queued);
        queued.clear();
        stored = 0;
      }
    }
  }
}

TEST(RingBufferTest, BufferWithoutStorageRefusesEveryRun) {
  CQxRingBuffer failed;
  EXPECT_FALSE(failed.Init(-1));
  CQxRingBuffer unattached;
  EXPECT_FALSE(unattached.Attach(nullptr, 8));
  unsigned char storage[8];
  EXPECT_FALSE(unattached.Attach(storage, -1));
  CQxRingBuffer never;

  for (CQxRingBuffer* rb : {&failed, &unattached, &never}) {
    EXPECT_EQ(rb->Capacity(), 0);
    EXPECT_EQ(rb->Storage(), nullptr);
    char byte = 'x';
    const CQxRingBuffer::SPiece piece{&byte, 1};
    EXPECT_FALSE(rb->Write(&byte, 1));
    EXPECT_FALSE(rb->Write(&piece, 1));
    EXPECT_FALSE(rb->Read(&byte, 1));
    EXPECT_FALSE(rb->Write(&byte, 4096));
    EXPECT_FALSE(rb->Read(&byte, 4096));
    rb->Skip(1);
    EXPECT_EQ(rb->ReadOffset(), 0);
    EXPECT_EQ(rb->WriteOffset(), 0);
  }
}

// The length of run `k` of the concurrent test: mostly 1..251 bytes, and now
// and then a run that needs the whole free room of an empty buffer.
std::int32_t RunLength(std::uint32_t k, std::int32_t capacity) {
  if (k % 97 == 0) return capacity - 1;
  return static_cast<std::int32_t>(1 + (k * 7919u) % 251u);
}

unsigned char PatternByte(std::uint32_t k, std::int32_t i) {
  return static_cast<unsigned char>(k * 131u + static_cast<std::uint32_t>(i) * 7u + 1u);
}

// One producer and one consumer without a lock: every run arrives whole, with
// its own bytes, in the order written. Runs are varied in length so they
// start and end at every offset, and the capacity is odd so wraps fall
// everywhere.
TEST(RingBufferTest, ConcurrentRunsArriveWholeAndInOrder) {
  constexpr std::int32_t kCapacity = 1021;
  constexpr std::uint32_t kRuns = 60000;
  CQxRingBuffer rb;
  ASSERT_TRUE(rb.Init(kCapacity));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::thread producer([&] {
    std::vector<unsigned char> run(kCapacity);
    for (std::uint32_t k = 0; k < kRuns; ++k) {
      const std::int32_t n = RunLength(k, kCapacity);
      for (std::int32_t i = 0; i < n; ++i) run[static_cast<std::size_t>(i)] = PatternByte(k, i);
      qxtest::Backoff backoff;
      while (!rb.Write(run.data(), n)) {
        if (std::chrono::steady_clock::now() > deadline) return;
        backoff.Pause();
      }
    }
  });

  std::vector<unsigned char> got(kCapacity);
  std::uint32_t bad = 0;
  std::uint32_t k = 0;
  for (; k < kRuns; ++k) {
    const std::int32_t n = RunLength(k, kCapacity);
    bool timedOut = false;
    qxtest::Backoff backoff;
    while (!rb.Read(got.data(), n)) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        break;
      }
      backoff.Pause();
    }
    if (timedOut) break;
    for (std::int32_t i = 0; i < n; ++i) {
      if (got[static_cast<std::size_t>(i)] != PatternByte(k, i)) {
        ++bad;
        break;
      }
    }
  }
  producer.join();
  EXPECT_EQ(k, kRuns) << "the consumer stopped waiting for run " << k;
  EXPECT_EQ(bad, 0u) << "runs that arrived with wrong bytes";
  EXPECT_EQ(rb.ReadOffset(), rb.WriteOffset()) << "bytes left over after the last run";
}

}  // namespace
