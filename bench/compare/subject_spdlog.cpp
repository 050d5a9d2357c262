// spdlog's asynchronous logger as the issue sets it up: one worker thread
// behind an 8,192-entry queue whose full state blocks the caller, writing to
// one file sink. The pattern gives the same line as qxcommon's,
// "YYYY-MM-DD hh:mm:ss text", so both write the same bytes.
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <memory>
#include <string>

#include "subject.h"

namespace {

class SpdlogSubject : public Subject {
 public:
  bool Setup(const std::string& dir) override {
    try {
      m_pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spdlog.log", true);
      m_logger = std::make_shared<spdlog::async_logger>("compare", std::move(sink), m_pool,
                                                        spdlog::async_overflow_policy::block);
      m_logger->set_pattern("%Y-%m-%d %H:%M:%S %v");
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  bool Write(const char* text) override {
    m_logger->info(text);
    return true;
  }
  // Queued messages keep the logger, and so its sink, alive; the pool's
  // destruction lets its worker carry out every one of them and joins it,
  // after which the last reference to the sink is gone and the file closed.
  void Finish() override {
    m_logger.reset();
    m_pool.reset();
  }

 private:
  std::shared_ptr<spdlog::details::thread_pool> m_pool;
  std::shared_ptr<spdlog::async_logger> m_logger;
};

}  // namespace

std::unique_ptr<Subject> MakeSpdlogSubject() { return std::make_unique<SpdlogSubject>(); }
