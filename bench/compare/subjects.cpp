// The qxcommon subject, the harness-only subject and the list of what this
// build can compare. qxcommon is used as a host uses it: its public header
// and its shared library, one file logger shared by every host thread.
#include <memory>
#include <string>
#include <vector>

#include "qxcommon.h"
#include "subject.h"

namespace {

class QxcommonSubject : public Subject {
 public:
  bool Setup(const std::string& dir) override {
    const SQxVersion version = kQxInterfaceVersion;
    m_logger = QxCreateFileLogger(&version);
    if (m_logger == nullptr) return false;
    if (!m_logger->Open(dir.c_str(), "compare", 0)) {
      m_logger->Release();
      m_logger = nullptr;
      return false;
    }
    return true;
  }
  bool Write(const char* text) override { return m_logger->WriteText(text); }
  // The release of the last file logger returns once the queue is drained
  // and every file is closed.
  void Finish() override {
    if (m_logger != nullptr) m_logger->Release();
    m_logger = nullptr;
  }

 private:
  ZEMA::IQxFileLogger* m_logger = nullptr;
};

// Accepts every call and writes nothing: what the harness itself costs.
class NoneSubject : public Subject {
 public:
  bool Setup(const std::string&) override { return true; }
  bool Write(const char*) override { return true; }
  void Finish() override {}
  bool WritesFiles() const override { return false; }
};

}  // namespace

std::unique_ptr<Subject> MakeQxcommonSubject() { return std::make_unique<QxcommonSubject>(); }
std::unique_ptr<Subject> MakeNoneSubject() { return std::make_unique<NoneSubject>(); }

std::vector<std::string> AvailableSubjects() {
  std::vector<std::string> names{"qxcommon"};
#if defined(QXCOMPARE_HAVE_SPDLOG)
  names.push_back("spdlog");
#endif
#if defined(QXCOMPARE_HAVE_GLOG)
  names.push_back("glog");
#endif
  return names;
}

std::unique_ptr<Subject> MakeSubject(const std::string& name) {
  if (name == "qxcommon") return MakeQxcommonSubject();
  if (name == "none") return MakeNoneSubject();
  if (name == "floor") return MakeFloorSubject();
#if defined(QXCOMPARE_HAVE_SPDLOG)
  if (name == "spdlog") return MakeSpdlogSubject();
#endif
#if defined(QXCOMPARE_HAVE_GLOG)
  if (name == "glog") return MakeGlogSubject();
#endif
  return nullptr;
}
