#!/usr/bin/python3
"""Lee un número de pasos y gira el motor 1 (D0-D3) esos pasos a la derecha en paso simple,
200 ms por paso; a la izquierda si el interruptor 1 del DIP de 5 vías está encendido. Con
python3-parallel (pyparallel)."""
import time

import parallel

puerto = parallel.Parallel()
izquierda = puerto.getInBusy()  # la línea BUSY alta: interruptor 1 encendido
pasos = int(input("pasos? "))
bobinas = [2, 4, 8, 1]  # el rotor empieza frente a la bobina 1
for n in range(pasos):
    k = 3 - n % 4 if izquierda else n % 4
    puerto.setData(bobinas[k])
    time.sleep(0.2)
puerto.setData(0)
print("listo")
