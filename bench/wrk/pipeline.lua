-- pipeline: 16 requests for the same path in one write, the next 16 once all 16 answers are
-- in. wrk counts each answer as a request.
local depth = 16

function init(args)
  local batch = {}
  for i = 1, depth do
    batch[i] = wrk.format()
  end
  pipelined = table.concat(batch)
end

function request()
  return pipelined
end
