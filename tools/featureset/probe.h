#pragma once
// featureset probe MOUNTPOINT: the identity of the USB device behind a mounted volume, in
// the form a profile's "UsbVid" and "UsbPid" take.

// `argc`/`argv` are the arguments after "probe". Exit status as the tool's other commands.
int RunProbe(int argc, char** argv);
