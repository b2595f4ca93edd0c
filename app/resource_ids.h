/* Ids of Kerbstone.exe's resources, shared by kerbstone.rc and the code that loads them. Plain
   macros in C syntax: the resource compiler reads this file too. */
#ifndef KERBSTONE_RESOURCE_IDS_H
#define KERBSTONE_RESOURCE_IDS_H

/* The program icon, also the tray icon. */
#define IDI_KERBSTONE 102

#endif
