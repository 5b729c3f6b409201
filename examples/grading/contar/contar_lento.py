#!/usr/bin/python3
"""Mal: el 3 se queda 600 ms en vez de 200 ms. Con python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
puerto.setDataDir(False)  # las líneas de datos como entradas: el DIP
hasta = puerto.getData()
puerto.setDataDir(True)  # y otra vez como salidas, a los LED
print("cuento hasta", hasta)
for n in range(1, hasta + 1):
    puerto.setData(n)
    time.sleep(0.6 if n == 3 else 0.2)
puerto.setData(0)
