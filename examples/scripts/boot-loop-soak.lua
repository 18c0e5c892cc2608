-- A boot-loop soak: resets the board ROUNDS times, waits for its loader's prompt each
-- time and counts the boots that failed (a panic, or no prompt in time).
--
--   ROUNDS=500 commtest -b 115200 --reset dtr=100 --log soak.log --script boot-loop-soak.lua /dev/ttyUSB0
--
-- The reset is the board's reset sequence where one is given (--reset: each boot then has
-- a capture log of its own, soak-reset1.log, soak-reset2.log, ..., timed from its reset),
-- else a DTR pulse where the port has DTR wired to the board's reset; where neither can
-- (a pseudo-terminal, a cable without it) the loader's own "reset" command.
-- Exit status: 0 when every boot came to the prompt, 1 when any failed.

local rounds = tonumber(os.getenv("ROUNDS") or "10")
local prompt = "=> "
local failures, panics = 0, 0

-- A panic is counted whenever it comes, while the script waits for the prompt.
on("PANIC: ([^\r\n]*)", function(_, why)
  panics = panics + 1
  log("panic: " .. why)
end)

local function reset_board()
  if not reset() and not pulse("dtr", 100) then send("reset\r") end
end

-- Start from the prompt: stop a countdown that runs, or wake the prompt.
if expect("Hit any key to stop autoboot", 5) then send(" ") else send("\r") end
expect(prompt, 5)

for round = 1, rounds do
  local before = panics
  reset_board()
  -- A board that panics boots again by itself: the countdown that follows counts as up.
  local up = expect("Hit any key to stop autoboot", 10)
  if up then
    send(" ")
    up = expect(prompt, 5)
  end
  if not up or panics > before then
    failures = failures + 1
    print(string.format("round %d: failed (%s)", round, panics > before and "panic" or "no prompt"))
  end
end
print(string.format("%d boots, %d failed", rounds, failures))
exit(failures == 0 and 0 or 1)
