import './shared-BBBB.js';
