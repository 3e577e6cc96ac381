import './shared-BBBB.js'; console.log('main');
