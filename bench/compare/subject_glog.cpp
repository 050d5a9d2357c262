// glog writing INFO entries to its own files in the given directory, with
// its default line prefix and buffering, nothing copied to stderr. glog is
// process-wide and is set up once in each child process that measures it.
#include <glog/logging.h>

#include <string>

#include "subject.h"

namespace {

class GlogSubject : public Subject {
 public:
  bool Setup(const std::string& dir) override {
    FLAGS_log_dir = dir;
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    google::InitGoogleLogging("compare");
    return true;
  }
  bool Write(const char* text) override {
    LOG(INFO) << text;
    return true;
  }
  // Shutting glog down deletes its log destinations, which closes the files.
  void Finish() override {
    google::FlushLogFiles(google::GLOG_INFO);
    google::ShutdownGoogleLogging();
  }
};

}  // namespace

std::unique_ptr<Subject> MakeGlogSubject() { return std::make_unique<GlogSubject>(); }
