#pragma once
// featureset keygen / sign / verify: the administrator's side of signed bundles.

// `argc`/`argv` are the arguments after the command's name. Exit status as the tool's
// other commands: 0 success, 1 failure, 2 wrong usage.
int RunKeygen(int argc, char** argv);
int RunSign(int argc, char** argv);
int RunVerify(int argc, char** argv);
