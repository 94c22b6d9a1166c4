// The labels that the conversion gives the devices and volumes it makes:
// 80 bytes, zero-filled, of high-bit strings, in the form of the legacy
// system's labels of a streamer conversion.
//
//   device   OFFSET  SIZE   MEANING
//            0       8      "STREAMER"
//            8       1      'S'
//            9       8      the date, "%02d/%02d/%02d" of month, day and the
//                           year within its century
//            17      8      "00/00/00"
//   volume   0       5      "LABEL"
//            5       20     "STREAMER CONVERSION "
//            25      1      'S'
//            26      8      the date
//            34      8      "00/00/00"
//            42      var    the volume name
#pragma once

#include <ctime>

#include "tapeload/tape/catalogue.h"

namespace tapeload {

// The label of a device or volume entry made on `date`; zero for any other
// entry.
Label cnv_make_label(const cat_entry& entry, const std::tm& date);

}  // namespace tapeload
