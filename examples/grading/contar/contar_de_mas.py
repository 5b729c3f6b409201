#!/usr/bin/python3
"""Mal: cuenta uno de más (hasta el número del DIP más uno). Con python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
puerto.setDataDir(False)  # las líneas de datos como entradas: el DIP
hasta = puerto.getData()
puerto.setDataDir(True)  # y otra vez como salidas, a los LED
print("cuento hasta", hasta)
for n in range(1, hasta + 2):
    puerto.setData(n)
    time.sleep(0.2)
puerto.setData(0)
