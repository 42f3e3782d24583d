#pragma once
// Runs test code on a thread with a small stack, for the deep-tree tests.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace test_stack {

// Runs `work` on a thread with a small stack (512 KiB), so that code which recursed once per
// level of a deep tree would overflow it at a depth that is quick to build.
inline void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace test_stack
