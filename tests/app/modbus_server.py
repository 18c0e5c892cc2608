#!/usr/bin/python3
"""A Modbus RTU server (pymodbus) on the serial port argv[1] at 9600 8N1: unit 1 whose
holding registers 0..99 hold 1000..1099."""
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [1000 + i for i in range(100)]), zero_mode=True)
StartSerialServer(context=ModbusServerContext(slaves={1: store}, single=False), framer=ModbusRtuFramer,
                  port=sys.argv[1], baudrate=9600)
