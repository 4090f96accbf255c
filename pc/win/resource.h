// Resource ids of Lumivo for Windows (lumivo.rc).
#pragma once

#define IDD_ABOUTBOX           100
#define IDS_ABOUTBOX           101
#define IDD_LEDCONTROL_DIALOG  102
#define IDR_MAINFRAME          128
#define IDC_LED1               1000
#define IDC_LED2               1001
#define IDC_LED3               1002

// The system-menu command that opens the about box (below 0xF000, with
// its low four bits clear as system commands must have).
#define IDM_ABOUTBOX           0x0010

#ifndef IDC_STATIC
#define IDC_STATIC             (-1)
#endif
