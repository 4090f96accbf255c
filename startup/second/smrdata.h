// Memory-controller words of the second start-up family, composed from the
// per-bank timing fields.
#ifndef STARTUP_SECOND_SMRDATA_H
#define STARTUP_SECOND_SMRDATA_H

// Static banks (ROM/SRAM): address set-up, chip-select set-up, access
// cycles, chip-select hold, address hold, page access, page mode.
#define BANKCON_STATIC(tacs, tcos, tacc, tcoh, tah, tacp, pmc)                  \
    (((tacs) << 13) | ((tcos) << 11) | ((tacc) << 8) | ((tcoh) << 6) |         \
     ((tah) << 4) | ((tacp) << 2) | (pmc))

// Banks 6 and 7 as SDRAM: memory type, RAS-to-CAS delay, column bits.
#define BANKCON_SDRAM(mt, trcd, scan) (((mt) << 15) | ((trcd) << 2) | (scan))

#define REFRESH_WORD(refen, trefmd, trp, trc, tchr, refcnt)                     \
    (((refen) << 23) | ((trefmd) << 22) | ((trp) << 20) | ((trc) << 18) |      \
     ((tchr) << 16) | (refcnt))

#endif
