-- Logs in to a Linux console, runs one command and prints what it printed; the exit
-- status is the command's (through `echo $?`).
--
--   USER=root PASSWORD=secret CMD='uname -a' commtest -b 115200 --script linux-login.lua /dev/ttyUSB0
--
-- A console already logged in (a shell prompt) is used as it is.

local user = os.getenv("USER") or "root"
local password = os.getenv("PASSWORD") or ""
local command = os.getenv("CMD") or "uname -a"
-- A shell prompt ends in "# " or "$ "; the marker below makes the end of the output certain.
local shell = "[#$] $"
local marker = "__done__"

local function fail(why)
  print("failed: " .. why)
  exit(1)
end

send("\r")
local seen = expect("login: $|" .. shell, 10) or fail("no login prompt")
if seen:match("login: $") then
  send(user .. "\r")
  if not expect("[Pp]assword: $", 5) then fail("no password prompt") end
  send(password .. "\r")
  local answer = expect("Login incorrect|" .. shell, 15) or fail("no shell after the password")
  if answer == "Login incorrect" then fail("login incorrect") end
end

-- The marker is written by the shell in two halves, so its echo cannot match it.
send(command .. "; echo " .. marker:sub(1, 4) .. "''" .. marker:sub(5) .. "$?\r")
if not expect("\n", 5) then fail("the command was not echoed") end
local output = {}
while true do
  local line = read_line(30) or fail("no end of output")
  local status = line:match("^" .. marker .. "(%d+)$")
  if status then
    print(table.concat(output, "\n"))
    exit(tonumber(status) == 0 and 0 or 1)
  end
  output[#output + 1] = line
end
