#!/usr/bin/python3
"""Mal: el 3 se queda 300 ms en vez de 100 ms. Con python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
puerto.setDataDir(False)  # las líneas de datos como entradas: el DIP
hasta = puerto.getData()
puerto.setDataDir(True)  # y otra vez como salidas, a los LED
print("cuento hasta", hasta)
for n in range(1, hasta + 1):
    puerto.setData(n)
    time.sleep(0.3 if n == 3 else 0.1)
puerto.setData(0)
