// The level-tagged logger, used as hosts use it: from the public header
// alone, with a target logger of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcommon.h"

namespace {

// A target that keeps every text it is given and answers `accept`.
class RecordingLogger : public ZEMA::IQxLogger {
 public:
#if QXCOMMON_MSVC_SLOT0
  // The header's slot 0 where it presents MSVC's layout; the test's loggers
  // live on the stack and are never deleted through it.
  void* QxDeletingDestructor(unsigned int) override { return this; }
#endif
  bool WriteText(const char* text) override {
    texts.emplace_back(text);
    return accept;
  }
  bool WriteBinary(const void*, std::uint32_t) override {
    ++binaryCalls;
    return accept;
  }

  std::vector<std::string> texts;
  int binaryCalls = 0;
  bool accept = true;
};

TEST(CQxLoggerTest, EachSeverityPutsItsTagAndOneSpaceInFront) {
  struct Row {
    const char* what;
    void (*call)(ZEMA::CQxLogger&);
    const char* expected;
  };
  const Row rows[] = {
      {"debug", [](ZEMA::CQxLogger& l) { l.Debug("started %d workers", 4); },
       "[DBG] started 4 workers"},
      {"info", [](ZEMA::CQxLogger& l) { l.Info("started %d workers", 4); },
       "[INF] started 4 workers"},
      {"warning", [](ZEMA::CQxLogger& l) { l.Warn("started %d workers", 4); },
       "[WRN] started 4 workers"},
      {"critical", [](ZEMA::CQxLogger& l) { l.Critical("started %d workers", 4); },
       "[CRT] started 4 workers"},
      {"percent sign in an argument is copied", [](ZEMA::CQxLogger& l) { l.Info("%s", "100%d"); },
       "[INF] 100%d"},
      {"empty message", [](ZEMA::CQxLogger& l) { l.Warn("%s", ""); }, "[WRN] "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingLogger target;
    ZEMA::CQxLogger logger;
    logger.SetLogger(&target);
    row.call(logger);
    ASSERT_EQ(target.texts.size(), 1u);
    EXPECT_EQ(target.texts[0], row.expected);
    EXPECT_EQ(target.binaryCalls, 0);
  }
}

TEST(CQxLoggerTest, LongMessageIsCutTo1023Characters) {
  std::string message(2000, 'x');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  RecordingLogger target;
  ZEMA::CQxLogger logger;
  logger.SetLogger(&target);
  logger.Critical("%s", message.c_str());
  ASSERT_EQ(target.texts.size(), 1u);
  EXPECT_EQ(target.texts[0].size(), 1023u);
  EXPECT_EQ(target.texts[0], "[CRT] " + message.substr(0, 1017));
}

TEST(CQxLoggerTest, NoTargetOrNullFormatFormatsAndSendsNothing) {
  // %n stores how many characters were formatted so far, so `formatted`
  // shows whether the arguments were looked at.
  ZEMA::CQxLogger logger;
  int formatted = -1;
  logger.Debug("abc%n", &formatted);
  logger.Info("abc%n", &formatted);
  logger.Warn("abc%n", &formatted);
  logger.Critical("abc%n", &formatted);
  EXPECT_EQ(formatted, -1);

  RecordingLogger target;
  logger.SetLogger(&target);
  const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  logger.Debug(noFormat);
  logger.Info(noFormat);
  logger.Warn(noFormat);
  logger.Critical(noFormat);
#pragma GCC diagnostic pop
  EXPECT_TRUE(target.texts.empty());

  logger.Info("abc%n", &formatted);
  EXPECT_EQ(formatted, 3);
  ASSERT_EQ(target.texts.size(), 1u);

  logger.SetLogger(nullptr);
  logger.Info("gone");
  EXPECT_EQ(target.texts.size(), 1u);
}

TEST(CQxLoggerTest, RefusalIsIgnoredAndTargetOutlivesTheLogger) {
  RecordingLogger target;
  target.accept = false;
  {
    ZEMA::CQxLogger logger;
    logger.SetLogger(&target);
    logger.Info("refused");
    logger.Warn("again");
  }
  target.accept = true;
  EXPECT_TRUE(target.WriteText("still usable"));
  ASSERT_EQ(target.texts.size(), 3u);
  EXPECT_EQ(target.texts[0], "[INF] refused");
  EXPECT_EQ(target.texts[1], "[WRN] again");
}

}  // namespace
