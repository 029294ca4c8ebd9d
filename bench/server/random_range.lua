-- wrk script: each request asks for one range of PIECE bytes at a random offset of a file of
-- SIZE bytes, both given after "--". The seed is fixed, so that both servers get the same
-- offsets.
local size, piece

function init(args)
  size = tonumber(args[1])
  piece = tonumber(args[2])
  math.randomseed(20240611)
end

function request()
  local start = math.random(0, size - piece)
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. start .. "-" .. (start + piece - 1) })
end
