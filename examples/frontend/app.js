// Calls the validity endpoint and shows status and body. The endpoint URL can be moved to
// another origin with ?api=http://host:port to exercise the cross-origin path.
const api = new URL(new URLSearchParams(location.search).get('api') ?? location.origin);
const endpoint = new URL('/handleValidity', api);
const answer = document.querySelector('#answer');

async function call(init) {
  answer.textContent = '…';
  try {
    const response = await fetch(endpoint, init);
    const text = await response.text();
    answer.textContent = `${response.status} ${text}`;
    answer.dataset.status = String(response.status);
  } catch (error) {
    answer.textContent = `request failed: ${error.message}`;
    answer.dataset.status = 'error';
  }
}

document.querySelector('#send').addEventListener('click', () =>
  call({
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: document.querySelector('#payload').value,
  }));

document.querySelector('#refused').addEventListener('click', () => call({ method: 'GET' }));

document.body.dataset.ready = 'true';
