#!/usr/bin/python3
"""Cuenta en binario en los LED de datos de 1 hasta el número del DIP, 200 ms cada número, y
apaga los LED. Con python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
puerto.setDataDir(False)  # las líneas de datos como entradas: el DIP
hasta = puerto.getData()
puerto.setDataDir(True)  # y otra vez como salidas, a los LED
print("cuento hasta", hasta)
for n in range(1, hasta + 1):
    puerto.setData(n)
    time.sleep(0.2)
puerto.setData(0)
