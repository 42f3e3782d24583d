// A number from a mount's option list, as the kernel writes the list in mountinfo.

#include <gtest/gtest.h>

#include "platform/linux/mounts/MountOptions.h"

using platform::linux_impl::NumericMountOption;

TEST(MountOptions, NumericOptionIsReadWholeOrNotAtAll) {
  struct Case {
    const char* options;
    const char* key;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"rw,uid=1001,gid=1002,fmask=0022", "uid", 1001},
      {"rw,uid=1001,gid=1002,fmask=0022", "gid", 1002},
      {"uid=0", "uid", 0},
      {"rw,relatime,user_id=1000,group_id=1000,allow_other", "user_id", 1000},
      {"rw,relatime,user_id=1000,group_id=1000,allow_other", "allow_other", std::nullopt},  // no value
      // missing
      {"", "uid", std::nullopt},
      {"rw,gid=5", "uid", std::nullopt},
      {"rw,uid", "uid", std::nullopt},
      {"rw,uid=,gid=5", "uid", std::nullopt},
      // the key only as part of another key
      {"rw,user_id=1000", "uid", std::nullopt},
      {"rw,xuser_id=0", "user_id", std::nullopt},
      {"rw,uidmask=7,uid=9", "uid", 9},
      {"rw,uid_map=7", "uid", std::nullopt},
      // not a plain decimal number
      {"rw,uid=12a", "uid", std::nullopt},
      {"rw,user_id=0x0", "user_id", std::nullopt},
      {"rw,uid=-1", "uid", std::nullopt},
      {"rw,uid=+5", "uid", std::nullopt},
      {"rw,uid= 5", "uid", std::nullopt},
      {"rw,uid=\"5\"", "uid", std::nullopt},
      // 64 bits and no more
      {"uid=18446744073709551615", "uid", UINT64_MAX},
      {"uid=18446744073709551616", "uid", std::nullopt},
      {"uid=99999999999999999999999", "uid", std::nullopt},
      {"uid=000000000000000000000000042", "uid", 42},
      // several: the first one decides
      {"uid=5,uid=6", "uid", 5},
      {"uid=x,uid=6", "uid", std::nullopt},
      {"rw,nosuid,nodev,relatime,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,iocharset=ascii,"
       "shortname=mixed,showexec,utf8,flush,errors=remount-ro", "dmask", 22},
  };
  for (const auto& c : cases) EXPECT_EQ(NumericMountOption(c.options, c.key), c.value) << c.options << " " << c.key;
}
