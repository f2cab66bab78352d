#pragma once

// Local times are converted by the C library, which, while TZ is unset,
// looks at the zone file again on every conversion: a file system call for
// each time read from the database. Naming the same zone file in TZ makes it
// read once. Call at start, before any thread; a TZ already set stays.
void PinLocalTimeZone();
