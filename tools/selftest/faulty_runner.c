/* dcr-selftest with its DCR_Process_24 calls going to the faulty wrapper in
   faulty_library.c (the renaming covers dcr.h's declaration too). */
#define DCR_Process_24 dcr_faulty_process_24
#include "dcr_selftest.c"
