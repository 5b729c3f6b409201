#!/usr/bin/python3
"""Mal: enciende todos los LED y luego uno sí, uno no antes de empezar a contar. Con
python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
puerto.setDataDir(False)  # las líneas de datos como entradas: el DIP
hasta = puerto.getData()
puerto.setDataDir(True)  # y otra vez como salidas, a los LED
print("cuento hasta", hasta)
for basura in (0xFF, 0x55):
    puerto.setData(basura)
    time.sleep(0.5)
for n in range(1, hasta + 1):
    puerto.setData(n)
    time.sleep(0.2)
puerto.setData(0)
