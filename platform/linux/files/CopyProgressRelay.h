#pragma once
// The copy's observer that tells the user about its progress (CopyProgress) and passes
// everything on, unchanged, to the observer the caller gave (a signature check, say).

#include <string>

#include "platform/CopyObserver.h"
#include "platform/PathNames.h"  // ApplicationNameOf, the name the progress shows
#include "platform/linux/files/CopyProgress.h"

namespace platform::linux_impl {


class CopyProgressRelay : public CopyObserver {
 public:
  CopyProgressRelay(CopyProgress& progress, std::string application, CopyObserver* inner)
      : m_progress(progress), m_application(std::move(application)), m_inner(inner) {}

  // Whether the copy got as far as telling its total (and so the progress was started).
  bool Started() const { return m_started; }

  bool WantsBytes() const override { return m_inner && m_inner->WantsBytes(); }
  void OnStart(uint64_t totalBytes) override;
  bool OnEntry(const CopiedEntry& entry, std::string& reason) override {
    return !m_inner || m_inner->OnEntry(entry, reason);
  }
  std::span<char> LendBuffer() override { return m_inner ? m_inner->LendBuffer() : std::span<char>(); }
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) override {
    return !m_inner || m_inner->OnBytes(offset, data, size, reason);
  }
  bool OnFileEnd(const CopiedEntry& entry, std::string& reason) override {
    return !m_inner || m_inner->OnFileEnd(entry, reason);
  }
  void OnProgress(uint64_t bytesDone, uint64_t bytesTotal) override;

 private:
  CopyProgress& m_progress;
  std::string m_application;
  CopyObserver* m_inner;
  bool m_started = false;
};

}  // namespace platform::linux_impl
