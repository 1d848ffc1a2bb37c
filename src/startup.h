#pragma once

// The program from its start to its end; returns the process's exit status.
int runApplication(int argc, char *argv[]);
