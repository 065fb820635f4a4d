/* Resource numbers for the resource script. The C++ code uses the same
   numbers from res/resource_ids.h; the window tests load every resource by
   those numbers, so the two cannot drift apart unnoticed. */
#ifndef VELMORA_RES_RESOURCE_H
#define VELMORA_RES_RESOURCE_H

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_DOWNLOAD_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_PORT_COMBO 1000
#define IDC_PROGRESS 1001
#define IDC_START_STOP 1002

#endif
