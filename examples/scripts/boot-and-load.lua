-- Stops a boot loader's countdown, loads an image into it with YMODEM and checks that the
-- CRC-32 the loader computes over what it received is the image's.
--
--   IMAGE=build/app.bin commtest -b 115200 --script boot-and-load.lua /dev/ttyUSB0
--
-- IMAGE (default image.bin) is the file sent; ADDR (default 0x82000000) where it goes.
-- Exit status: 0 loaded and checked, 1 a step failed (the line before says which).

local image = os.getenv("IMAGE") or "image.bin"
local addr = os.getenv("ADDR") or "0x82000000"
local prompt = "=> "

local function fail(why)
  print("failed: " .. why)
  exit(1)
end

-- The image's CRC-32 (the one loaders and zlib compute).
local function crc32(data)
  local table_ = {}
  for i = 0, 255 do
    local c = i
    for _ = 1, 8 do c = (c & 1 ~= 0) and (0xEDB88320 ~ (c >> 1)) or (c >> 1) end
    table_[i] = c
  end
  local crc = 0xFFFFFFFF
  for i = 1, #data do crc = table_[(crc ~ data:byte(i)) & 0xFF] ~ (crc >> 8) end
  return (~crc) & 0xFFFFFFFF
end

local file = io.open(image, "rb") or fail("cannot read " .. image)
local data = file:read("a")
file:close()

-- The board may be booting already, or sit at its prompt: either way a key gets the prompt.
if expect("Hit any key to stop autoboot", 15) then send(" ") else send("\r") end
if not expect(prompt, 5) then fail("no prompt") end

send("loady " .. addr .. "\r")
if not expect("Ready for binary \\(ymodem\\) download[^\n]*\n", 5) then fail("the loader did not get ready") end
local sent, why = send_file(image, "ymodem")
if not sent then fail("the transfer: " .. why) end

-- A CR first clears whatever the transfer left on the loader's line.
send("\r")
if not expect(prompt, 5) then fail("no prompt after the transfer") end
send(string.format("crc32 %s %x\r", addr, #data))
local _, theirs = expect("==> ([0-9a-fA-F]{8})", 10)
if not theirs then fail("no CRC from the loader") end
local ours = string.format("%08x", crc32(data))
if theirs:lower() ~= ours then fail("CRC " .. theirs .. " on the board, " .. ours .. " in " .. image) end
print(string.format("loaded %s (%d bytes) at %s, CRC-32 %s", image, #data, addr, ours))
