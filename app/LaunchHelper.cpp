// dongle-launcher: the process the monitor keeps ready for its next launch. The monitor
// starts it while it waits (in a session of its own, its channel as descriptor 3), has it
// moved into the application's scope, and at a plug-in hands it the program to run. Being a
// small program of its own, it holds none of the monitor's memory while it waits, and has
// little to let go of at the exec. Not meant to be run by hand: without the monitor's channel
// it ends at once (status 2).

#include "platform/linux/base/PreparedChild.h"

int main() { return platform::linux_impl::RunLaunchHelper(); }
