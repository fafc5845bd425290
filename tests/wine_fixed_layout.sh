#!/bin/sh
# wine with the address layout fixed, for every Windows program of the tests.
# This wine's loader has no preloader to reserve Windows' fixed addresses:
# with the heap placed at random in the gigabyte above the loader, about one
# start in a thousand (the program's or a process it starts) finds Windows'
# shared data page taken and ends at once ("failed to map the shared user
# data"). Without randomization the heap sits right after the loader, far
# below that page. Processes started from here inherit the setting.
exec setarch x86_64 --addr-no-randomize wine "$@"
