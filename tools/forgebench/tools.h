// The five tools of forgebench, each run with the program's arguments;
// each returns or ends the run (forge_run.h) with its exit status.
#pragma once

namespace forgebench {

int run_phrasepack(int argc, char** argv);  // message source -> message records
int run_keyfilemint(int argc, char** argv);  // an empty keyed data file
int run_formstamp(int argc, char** argv);   // mask source -> mask records
int run_helppress(int argc, char** argv);   // help source -> help records
int run_areaprobe(int argc, char** argv);   // can device, volume and area be opened

}  // namespace forgebench
